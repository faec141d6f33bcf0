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
# channel-sample of flacdec, dr_flac's best (s32 or s16 output), libFLAC and
# FFmpeg (Debian's armhf and arm64 builds, when installed as multiarch
# packages: tools/install-deps.sh --arm-peers), and the fewest of the peers
# over flacdec's (above 1: flacdec executes fewer). Exit 77 when the tool or
# a cross compiler is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
tool="${FLACDEC_ARM_ICOUNT:-$root/../shared/tools/arm-icount}"
out="$root/build/bench-arm" workloads="$root/build/bench-workloads" seconds=10 quick=0
only="44k16s-l5,44k16s-l8,96k24s-l8,192k24s-l8,48k16-6ch-l5,44k8s-l5,44k16m-l5,44k16s-b192,44k16s-b16384,44k16s-l0"
# The thin shapes: few bits, speech, silence, verbatim noise, short and odd
# blocks, high orders at 24 bits.
only="$only,44k8s-l8,22k8m-speech-l5,22k16m-speech-l5,16k16m-speech-l8,44k16s-quiet-l5,48k24s-quiet-l8"
only="$only,44k16s-noise-l5,96k24s-noise-l8,44k12s-l5,48k20s-l8,44k16s-b576,44k16m-speech-b192,44k16s-b1001"
only="$only,96k24s-lpc32,48k24m-lpc16"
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
# One row per workload: per build, the instructions per channel-sample of
# flacdec, dr_flac (its best of s32 and s16 output), libFLAC and FFmpeg (the
# last two when the multiarch peers are installed: tools/install-deps.sh
# --arm-peers), and the fewest of the peers over flacdec's.
awk -v seconds="$seconds" '
  function best(f, b,   d, m) {
    m = dr[f, b]
    if ((f, b, "libflac") in peer && peer[f, b, "libflac"] != "-" && (m == "-" || peer[f, b, "libflac"] + 0 < m + 0)) m = peer[f, b, "libflac"]
    if ((f, b, "lavc") in peer && peer[f, b, "lavc"] != "-" && (m == "-" || peer[f, b, "lavc"] + 0 < m + 0)) m = peer[f, b, "lavc"]
    return m
  }
  $1 == "ratio" || $1 == "best" { next }
  $1 == "peers" {
    f = $2; sub(/:$/, "", f); sub(/-[0-9]+s\.flac$/, "", f)
    for (i = 3; i + 4 <= NF; i += 5) { peer[f, $i, $(i + 1)] = $(i + 2); peer[f, $i, $(i + 3)] = $(i + 4) }
    havePeers = 1
    next
  }
  NF == 6 && $2 ~ /^(vfp|neon|a64)$/ {
    f = $1; sub(/-[0-9]+s\.flac$/, "", f)
    d = $5; if ($6 != "-" && ($6 + 0) < (d + 0)) d = $6
    ours[f, $2] = $3; dr[f, $2] = d
    if (!(f in seen)) { seen[f] = 1; order[n++] = f }
  }
  END {
    printf "Instructions per channel-sample (%s-second cuts): flacdec, dr_flac, libFLAC, FFmpeg, and the fewest of the peers over flacdec (above 1: flacdec executes fewer)%s:\n\n", seconds, havePeers ? "" : "; libFLAC and FFmpeg need tools/install-deps.sh --arm-peers"
    split("vfp neon a64", b, " ")
    split("armv7 VFP|armv7 NEON|aarch64", title, "|")
    head = "| workload"; rule = "|---"
    for (j = 1; j <= 3; ++j) { head = head " | " title[j] ": ours | dr_flac | libFLAC | FFmpeg | ratio"; rule = rule "|---:|---:|---:|---:|---:" }
    print head " |"; print rule "|"
    for (i = 0; i < n; ++i) {
      f = order[i]; row = "| " f
      for (j = 1; j <= 3; ++j) {
        if (!((f, b[j]) in ours)) { row = row " | - | - | - | - | -"; continue }
        lf = ((f, b[j], "libflac") in peer) ? peer[f, b[j], "libflac"] : "-"
        lv = ((f, b[j], "lavc") in peer) ? peer[f, b[j], "lavc"] : "-"
        m = best(f, b[j])
        r = (m == "-" || ours[f, b[j]] == "-") ? "-" : sprintf("%.2f", (m + 0) / (ours[f, b[j]] + 0))
        row = row " | " ours[f, b[j]] " | " dr[f, b[j]] " | " lf " | " lv " | " r
      }
      print row " |"
    }
  }' "$out/raw.txt" | tee "$out/summary.md"
