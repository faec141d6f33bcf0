#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# ARM speed as exact instruction counts: the decode calls of this library and
# of dr_flac, each built for armv7 without NEON (Debian's armhf default:
# Thumb-2, VFPv3-D16), armv7 with NEON (as Android's armeabi-v7a) and
# aarch64, counted under qemu-arm / qemu-aarch64 by the arm-icount tool (a
# qemu plugin; not part of this repository), on the benchmark's workloads.
# The count is exact and repeatable; it is not a cycle count (multiply
# latency, load-use stalls and mispredicted branches are not in it).
#   run_arm_icount.sh [--quick] [--tool DIR] [--out DIR] [--workloads DIR]
#                     [--seconds N] [--only NAMES]
# --tool: the arm-icount folder (default ../shared/tools/arm-icount beside the
# checkout, or FLACDEC_ARM_ICOUNT); default out: build/bench-arm (the tool's
# builds, raw.txt: its output, summary.md: the table below); default
# workloads: build/bench-workloads, 10-second cuts. Prints instructions per
# channel-sample, flacdec / dr_flac's best (s32 or s16 output), and the ratio
# dr_flac / flacdec (above 1: flacdec executes fewer). Exit 77 when the tool
# or a cross compiler is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
tool="${FLACDEC_ARM_ICOUNT:-$root/../shared/tools/arm-icount}"
out="$root/build/bench-arm" workloads="$root/build/bench-workloads" seconds=10 quick=0
only="44k16s-l5,44k16s-l8,96k24s-l8,192k24s-l8,48k16-6ch-l5,44k8s-l5,44k16m-l5,44k16s-b192,44k16s-b16384,44k16s-l0"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --tool) tool="$2"; shift ;;
    --out) out="$2"; shift ;;
    --workloads) workloads="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    --only) only="$2"; shift ;;
    *) echo "run_arm_icount.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  seconds=1 only="44k16s-l5,96k24s-l8" workloads="$out/workloads"
fi
[ -x "$tool/run.sh" ] || { echo "run_arm_icount.sh: no arm-icount tool at $tool, nothing run"; exit 77; }
for t in python3 sox flac arm-linux-gnueabihf-g++ qemu-arm; do
  command -v "$t" >/dev/null || { echo "run_arm_icount.sh: $t not found, nothing run"; exit 77; }
done
mkdir -p "$out"
mapfile -t files < <(python3 "$here/make_workloads.py" "$workloads" --seconds "$seconds" --only "$only")
ARM_ICOUNT_BUILD="$out/build" "$tool/run.sh" "$root" "${files[@]}" | tee "$out/raw.txt"
# One row per workload: per build, flacdec / dr_flac's best, and the ratio.
awk -v seconds="$seconds" '
  $1 == "ratio" { next }
  NF == 6 && $2 ~ /^(vfp|neon|a64)$/ {
    f = $1; sub(/-[0-9]+s\.flac$/, "", f)
    d = $5; if ($6 != "-" && ($6 + 0) < (d + 0)) d = $6
    cell[f, $2] = sprintf("%s / %s | %.2f", $3, d, (d + 0) / ($3 + 0))
    if (!(f in seen)) { seen[f] = 1; order[n++] = f }
  }
  END {
    printf "Instructions per channel-sample (%s-second cuts), flacdec / dr_flac, and dr_flac / flacdec:\n\n", seconds
    print "| workload | armv7 VFP | ratio | armv7 NEON | ratio | aarch64 | ratio |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    for (i = 0; i < n; ++i) {
      f = order[i]; row = "| " f
      split("vfp neon a64", b, " ")
      for (j = 1; j <= 3; ++j) row = row " | " ((f, b[j]) in cell ? cell[f, b[j]] : "- | -")
      print row " |"
    }
  }' "$out/raw.txt" | tee "$out/summary.md"
