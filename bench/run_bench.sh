#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Makes the workloads (once; they are kept), runs the benchmark pinned to one
# core and draws the chart.
#   run_bench.sh [--quick] [--bench PROGRAM] [--out DIR] [--workloads DIR]
#                [--cpu N] [--repeat N] [--seconds N] [--only NAMES] [-- BENCH ARGS...]
# Default program: build/release/bench/bench_decode (built when missing);
# default out: build/bench-results (results.md: the full tables, results.json,
# results.svg: the chart, summary.md: the ratios as the README shows them);
# default workloads: build/bench-workloads. --quick: a few seconds of a few
# workloads and one timed run, for the test that keeps this script working.
# The core: --cpu, else FLACDEC_BENCH_CPU, else the last one this process may use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
bench="" out="$root/build/bench-results" workloads="$root/build/bench-workloads"
cpu="${FLACDEC_BENCH_CPU:-}" repeat=7 seconds=60 only="" quick=0 extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --bench) bench="$2"; shift ;;
    --out) out="$2"; shift ;;
    --workloads) workloads="$2"; shift ;;
    --cpu) cpu="$2"; shift ;;
    --repeat) repeat="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --only) only="$2"; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  seconds=2 repeat=1
  only="${only:-44k16s-l5,44k8s-l5,96k24s-l8,48k16-6ch-l5,44k16s-b192}"
  workloads="${out}/workloads"
fi
for tool in python3 sox flac; do
  command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool not found, nothing run"; exit 77; }
done
if [ -z "$bench" ]; then
  bench="$root/build/release/bench/bench_decode"
  if [ ! -x "$bench" ]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target bench_decode -j 6)
  fi
fi
mkdir -p "$out"
mapfile -t files < <(python3 "$here/make_workloads.py" "$workloads" --seconds "$seconds" ${only:+--only "$only"})
pin=()
if command -v taskset >/dev/null; then
  if [ -z "$cpu" ]; then
    cpu="$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')"
  fi
  pin=(taskset -c "$cpu")
else
  echo "run_bench.sh: taskset not found, running unpinned" >&2
fi
status=0
"${pin[@]}" "$bench" --repeat "$repeat" --json="$out/results.json" "${extra[@]}" "${files[@]}" \
  | tee "$out/results.md" || status=$?
python3 "$here/chart.py" "$out/results.json" "$out/results.svg" "$out/summary.md"
echo "wrote $out/results.md, results.json, results.svg and summary.md"
exit "$status"
