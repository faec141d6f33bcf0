#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs fuzz targets of the fuzz preset's build for a given time each.
#   fuzz/run.sh [--time SECONDS] [--workers N] [--parallel] [--keep-going]
#               [--build DIR] [--out DIR] [--corpus DIR] [TARGET...]
# Targets: decode external metadata wrapper differential seek reposition layout sized
# header_size codec_data, ogg where the command's Ogg input is built, element where
# GStreamer's development files are
# (default: all).
# --workers N runs N libFuzzer processes per target on one corpus; --parallel runs
# the targets at the same time instead of one after another; --keep-going
# goes on after a finding (the long runs). Seeds are cut from the corpus
# into OUT/seeds; OUT/corpus/<target> keeps what a run found for the next;
# findings land in OUT/findings/<target>, logs in OUT/logs, one line per
# target (runs, coverage, findings) in OUT/summary.txt. The exit status is
# non-zero when a target found anything.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/fuzz"
out=""
corpus="$here/../tests/corpus"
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
    -h|--help) sed -n '3,15p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(decode external metadata wrapper differential seek reposition layout sized header_size codec_data)
  [ ! -x "$build/fuzz/fuzz_ogg" ] || targets+=(ogg)
  [ ! -x "$build/fuzz/fuzz_element" ] || targets+=(element)
fi
[ -n "$out" ] || out="$build/fuzz/runs"

mkdir -p "$out/logs"
if [ ! -d "$out/seeds" ]; then
  tmp="$out/seeds.tmp.$$"
  "$build/fuzz/fuzz_make_seeds" "$corpus" "$tmp" >/dev/null
  mv -T "$tmp" "$out/seeds" 2>/dev/null || rm -rf "$tmp"  # another run made them first
fi
# The Ogg reader's seeds are Ogg files, not cut from the FLAC corpus: its regression inputs.
if [ ! -d "$out/seeds/ogg" ] && [ -d "$here/regressions/ogg" ]; then
  mkdir -p "$out/seeds/ogg" && cp "$here/regressions/ogg/"* "$out/seeds/ogg/"
fi

# One worker: libFuzzer sessions on the target's shared corpus until the time
# is up. A session that finds something ends; with --keep-going the next one
# starts. Each session logs to its own file.
worker() {
  local t="$1" k="$2" found="$3"
  local stop=$(( $(date +%s) + time )) session=0 rc left
  while :; do
    left=$(( stop - $(date +%s) ))
    [ "$left" -gt 0 ] || return 0
    rc=0
    ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
      "$build/fuzz/fuzz_$t" -max_len=65536 -dict="$here/flac.dict" -max_total_time="$left" -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="$found" -print_final_stats=1 \
        "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.$k.$session.log" 2>&1 || rc=$?
    session=$((session + 1))
    [ "$rc" -eq 0 ] && return 0
    [ "$keep" = 1 ] || return 1
  done
}

# Runs (all sessions' executed units), coverage and features (the largest a
# session reached) of a target's logs.
summarise() {
  local t="$1"
  cat "$out"/logs/"$t".*.log | awk -v t="$t" -v w="$workers" -v s="$time" '
    /^#[0-9]+/ { n = substr($1, 2) + 0; last = n
                 for (i = 1; i < NF; i++) { if ($i == "cov:") c = $(i+1) + 0; if ($i == "ft:") f = $(i+1) + 0 }
                 if (c > cov) cov = c; if (f > ft) ft = f }
    /^stat::number_of_executed_units:/ { runs += $2; last = 0; counted = 1 }
    /^INFO: Running with entropic power schedule/ { runs += last; last = 0 }
    END { runs += last
          printf "%s: %d workers x %d s: %d runs, %d runs/s per worker, cov %d, ft %d", t, w, s, runs, runs / (w * s), cov, ft }'
}

run_one() {
  local t="$1" found="$out/findings/$1/"
  mkdir -p "$out/corpus/$t" "$found"
  rm -f "$out"/logs/"$t".*.log
  local before n k failed=0 pids=()
  before="$(find "$found" -type f | wc -l)"
  for ((k = 0; k < workers; k++)); do worker "$t" "$k" "$found" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  n=$(( $(find "$found" -type f | wc -l) - before ))
  echo "$(summarise "$t"), new findings: $n (logs: $out/logs/$t.*.log)" | tee -a "$out/summary.txt"
  if [ "$failed" -ne 0 ] || [ "$n" -ne 0 ]; then
    cat "$out"/logs/"$t".*.log | grep -aE 'invariant broken|runtime error|ERROR: AddressSanitizer|SUMMARY' | head -n 5 >&2 || true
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
