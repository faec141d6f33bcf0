#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Makes demo/demo.flac: 4.8 s of synthesised music (an arpeggio over a held
# fifth), 44.1 kHz stereo 16-bit, with the six tags the decoder captures.
# sox makes the audio without dither, so the result is the same on every run;
# flac encodes it. Usage: bash demo/make_demo.sh [OUT.flac]
set -euo pipefail
out="${1:-$(dirname "$0")/demo.flac}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

notes=(A3 C4 E4 A4 G3 B3 D4 G4 F3 A3 C4 F4 E3 G#3 B3 E4)
parts=()
for i in "${!notes[@]}"; do
  sox -D -R -n -r 44100 -b 16 -c 1 "$tmp/n$i.wav" \
      synth 0.3 triangle "${notes[$i]}" fade l 0.005 0.3 0.25 vol 0.6
  parts+=("$tmp/n$i.wav")
done
sox -D "${parts[@]}" "$tmp/melody.wav"
sox -D -R -n -r 44100 -b 16 -c 2 "$tmp/pad.wav" synth 4.8 sine A2 sine E3 fade 0.5 4.8 1 vol 0.2
# Melody a little left, the fifth spread: three channels mixed down to two.
sox -D -M "$tmp/melody.wav" "$tmp/pad.wav" "$tmp/demo.wav" remix 1v0.8,2v0.5 1v0.5,3v0.5

flac --silent --force -8 \
     -T "ARTIST=The flacdec authors" -T "TITLE=Arpeggio in A minor" \
     -T "ALBUM=flacdec demo" -T "DATE=2026" -T "GENRE=Electronic" -T "TRACKNUMBER=1" \
     -o "$out" "$tmp/demo.wav"
echo "$out: $(stat -c %s "$out") bytes"
