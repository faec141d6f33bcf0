#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# End-to-end decode time of `flacdec -j 1/2/4/8` next to `flac -d` and
# `ffmpeg -f wav`, FLAC to a WAV file in the same folder, on a 30-minute
# 16-bit stereo file and a 10-minute 96 kHz/24-bit file synthesised with sox
# and flac. Usage: bench/cli_parallel.sh FLACDEC [FOLDER] [REPEATS]
set -euo pipefail
tool=$(realpath "${1:?usage: $0 path/to/flacdec [folder] [repeats]}")
dir=${2:-/tmp/flacdec-bench}
repeats=${3:-3}
mkdir -p "$dir"
cd "$dir"
[ -f cd.flac ] || { sox -n -r 44100 -b 16 -c 2 cd.wav synth 1800 pinknoise vol 0.5 && flac -s -f -5 -o cd.flac cd.wav && rm cd.wav; }
[ -f hr.flac ] || { sox -n -r 96000 -b 24 -c 2 hr.wav synth 600 brownnoise vol 0.5 && flac -s -f -5 -o hr.flac hr.wav 2>/dev/null && rm hr.wav; }

# Best wall time of REPEATS runs, in seconds.
best() {
  local b=""
  for _ in $(seq "$repeats"); do
    local s e t
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  printf '%.3f' "$b"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for f in cd hr; do
  echo "== $f.flac ($(du -h $f.flac | cut -f1))"
  declare -A t=()
  for j in 1 2 4 8; do t[j$j]=$(best "$tool" -q -f -j $j -o out.wav $f.flac); done
  t[flac]=$(best flac -s -d -f -o out.wav $f.flac)
  t[ffmpeg]=$(best ffmpeg -v error -y -i $f.flac -f wav out.wav)
  for k in j1 j2 j4 j8 flac ffmpeg; do
    printf '%-8s %7ss  x%.2f vs -j 1\n' "$k" "${t[$k]}" "$(echo "${t[j1]} / ${t[$k]}" | bc -l)"
  done
  rm -f out.wav
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
