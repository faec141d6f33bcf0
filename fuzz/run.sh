#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs fuzz targets of the fuzz preset's build for a given time each.
#   fuzz/run.sh [--time SECONDS] [--workers N] [--parallel] [--keep-going]
#               [--build DIR] [--out DIR] [--corpus DIR] [TARGET...]
# Targets: decode external metadata wrapper differential (default: all).
# --workers N runs N libFuzzer processes per target (-fork); --parallel runs
# the targets at the same time instead of one after another; --keep-going
# goes on after a finding (the long runs). Seeds are cut from the corpus
# into OUT/seeds; OUT/corpus/<target> keeps what a run found for the next;
# findings land in OUT/findings/<target>, logs in OUT/logs. The exit status
# is non-zero when a target found anything.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/fuzz"
out="$build/fuzz/runs"
corpus="$here/../../shared/corpus"
time=60
workers=1
parallel=0
keep=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --parallel) parallel=1; shift ;;
    --keep-going) keep=1; shift ;;
    -h|--help) sed -n '3,13p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(decode external metadata wrapper differential)

mkdir -p "$out/logs"
if [ ! -d "$out/seeds" ]; then
  tmp="$out/seeds.tmp.$$"
  "$build/fuzz/fuzz_make_seeds" "$corpus" "$tmp" >/dev/null
  mv -T "$tmp" "$out/seeds" 2>/dev/null || rm -rf "$tmp"  # another run made them first
fi

run_one() {
  local t="$1" bin="$build/fuzz/fuzz_$1"
  local log="$out/logs/$t.log" found="$out/findings/$t/"
  mkdir -p "$out/corpus/$t" "$found"
  local before
  before="$(find "$found" -type f | wc -l)"
  local args=(-max_len=65536 -dict="$here/flac.dict" -max_total_time="$time" -timeout=10
              -rss_limit_mb=4096 -artifact_prefix="$found" -print_final_stats=1)
  if [ "$workers" -gt 1 ] || [ "$keep" = 1 ]; then
    args+=(-fork="$workers")
    [ "$keep" = 1 ] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  local rc=0
  ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$bin" "${args[@]}" "$out/corpus/$t" "$out/seeds/$t" >"$log" 2>&1 || rc=$?
  local stats
  stats="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  local n
  n=$(( $(find "$found" -type f | wc -l) - before ))
  echo "$t: ${stats:-no stats} | new findings: $n | log: $log"
  if [ "$rc" -ne 0 ] || [ "$n" -ne 0 ]; then
    grep -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" | head -n 5 >&2 || true
    return 1
  fi
}

status=0
if [ "$parallel" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
