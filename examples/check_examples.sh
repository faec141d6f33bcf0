#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs an example as a user would and checks it against the stream's own
# oracle, the MD5 signature in STREAMINFO.
#   check_examples.sh decode PROGRAM IN.flac WORK        flac_to_wav, raw and WAV
#   check_examples.sh container PROGRAM IN.flac WORK     container_host, raw
#   check_examples.sh avformat PROGRAM IN.flac WORK      avformat_host on Ogg, Matroska and
#                                                        MP4 copies made with ffmpeg, raw
#   check_examples.sh avformat-seek PROGRAM IN.flac WORK avformat_host seeking in IN and in
#                                                        those copies: each the whole decode's tail
#   check_examples.sh bad PROGRAM IN.flac WORK           flac_to_wav on bad inputs
#   check_examples.sh bad-container PROGRAM IN.flac WORK container_host on bad inputs
#   check_examples.sh readme PROGRAM IN.flac WORK FLACDEC  the README's loop, clean and damaged
# With a fifth argument "padded", decode and container run on a copy of IN
# with 16 MB of padding, more than one read window holds. FLACDEC_EMULATOR,
# when set, is the command that runs programs of a cross build.
set -euo pipefail
mode="$1" prog="$2" in="$3" work="$4" variant="${5:-}"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck disable=SC2086  # the emulator's words are split on purpose
run() { ${FLACDEC_EMULATOR:-} "$prog" "$@"; }
tool=""
if [ "$mode" = readme ]; then tool="$variant" variant=""; fi
if [ "$variant" = padded ]; then
  cp "$in" "$work/padded.flac"
  metaflac --add-padding=16777215 "$work/padded.flac"
  in="$work/padded.flac"
fi

byte() { od -An -tu1 -j"$1" -N1 "$in" | tr -d ' '; }
[ "$(head -c 4 "$in")" = "fLaC" ] || fail "$in does not start with its marker"
md5="$(od -An -tx1 -j26 -N16 "$in" | tr -d ' \n')"
bits=$(( ((($(byte 20) & 1) << 4) | ($(byte 21) >> 4)) + 1 ))
channels=$(( (($(byte 20) >> 1) & 7) + 1 ))

check_md5() {  # FILE WHAT
  local got
  got="$(md5sum <"$1" | cut -d' ' -f1)"
  [ "$md5" = "00000000000000000000000000000000" ] && return 0  # the encoder left it unset
  [ "$got" = "$md5" ] || fail "$2: MD5 $got, STREAMINFO says $md5"
}

# Runs PROGRAM ARGS... expecting exit status WANT, with TARGET left as it was.
expect() {  # WANT TARGET ARGS...
  local want="$1" target="$2" rc=0
  shift 2
  run "$@" >"$work/stdout" 2>"$work/stderr" || rc=$?
  [ "$rc" = "$want" ] || fail "$(basename "$prog") $*: exit $rc, expected $want; $(cat "$work/stderr")"
  [ -s "$work/stderr" ] || fail "$(basename "$prog") $*: no message"
  if [ -n "$target" ]; then
    [ "$(cat "$target")" = "keep" ] || fail "$(basename "$prog") $*: $target was touched"
    [ -z "$(ls "$target".* 2>/dev/null)" ] || fail "$(basename "$prog") $*: left $(ls "$target".*)"
  fi
  echo "ok: exit $rc: $(head -n1 "$work/stderr")"
}

case "$mode" in
decode)
  run -r "$in" "$work/out.pcm" || fail "flac_to_wav -r: exit $?"
  check_md5 "$work/out.pcm" "raw output"
  echo "keep" >"$work/out.wav"  # replaced on success
  run "$in" "$work/out.wav" || fail "flac_to_wav: exit $?"
  bytes=$(( (bits + 7) / 8 ))
  frames=$(( $(stat -c %s "$work/out.pcm") / (channels * bytes) ))
  [ "$(soxi -s "$work/out.wav")" = "$frames" ] || fail "WAV of $(soxi -s "$work/out.wav") frames, raw $frames"
  [ "$(soxi -c "$work/out.wav")" = "$channels" ] || fail "WAV of $(soxi -c "$work/out.wav") channels"
  if [ "$bits" = 8 ] || [ "$bits" = 16 ] || [ "$bits" = 24 ]; then
    sox -D "$work/out.wav" -b "$bits" -e signed-integer -L -t raw "$work/wav.raw"
    check_md5 "$work/wav.raw" "WAV samples"
  fi
  echo "ok: $bits bits, $channels channels, $frames samples per channel, MD5 $md5"
  ;;
container)
  run "$in" >"$work/out.pcm" || fail "container_host: exit $?"
  check_md5 "$work/out.pcm" "raw output"
  echo "ok: $bits bits, $channels channels, MD5 $md5"
  ;;
readme)
  run "$in" >"$work/out.pcm" 2>"$work/stderr" || fail "readme_host: exit $?"
  check_md5 "$work/out.pcm" "raw output"
  grep -qx "0 damaged frames" "$work/stderr" || fail "clean stream: $(cat "$work/stderr")"
  # DAMAGED.flac: IN with the byte at AT inverted.
  invert() { cp "$in" "$2"; printf "\\$(printf %03o $(( $(byte "$1") ^ 0xFF )))" | dd of="$2" bs=1 seek="$1" conv=notrunc 2>/dev/null; }
  # One frame that fails to decode (a byte in the middle), and one that
  # decodes but fails its CRC-16 (the last byte before a later frame's sync).
  invert $(( $(stat -c %s "$in") / 2 )) "$work/undecodable.flac"
  for sync in $(LC_ALL=C grep -obUaP '\xff\xf8' "$in" | cut -d: -f1 | sed -n '6,20p'); do
    invert $(( sync - 1 )) "$work/crc.flac"
    verbose="$("$tool" -t -v "$work/crc.flac" 2>&1 || true)"
    case "$verbose" in *"CRC-16 mismatch"*) break ;; esac
  done
  case "$verbose" in *"CRC-16 mismatch"*) ;; *) fail "no frame found to fail its CRC-16 alone" ;; esac
  for damaged in undecodable crc; do
    run "$work/$damaged.flac" >"$work/$damaged.pcm" 2>"$work/stderr" || fail "readme_host: exit $?"
    grep -qx "1 damaged frame" "$work/stderr" || fail "$damaged: $(cat "$work/stderr")"
    rc=0
    "$tool" -q --raw -o "$work/$damaged.tool.pcm" "$work/$damaged.flac" || rc=$?
    [ "$rc" = 1 ] || fail "flacdec on $damaged.flac: exit $rc"
    cmp -s "$work/$damaged.pcm" "$work/$damaged.tool.pcm" || fail "$damaged: the README's loop and flacdec differ"
  done
  echo "ok: a damaged frame, undecodable or failing its CRC-16, concealed as flacdec does"
  ;;
avformat | avformat-seek)
  command -v ffmpeg >/dev/null || { echo "SKIP: no ffmpeg (Debian: ffmpeg)"; exit 77; }
  # The FLAC packets copied as they are into each container; MP4 takes FLAC
  # only when told that it may.
  for ext in oga mka mp4; do
    strict=()
    [ "$ext" = mp4 ] && strict=(-strict -2)
    ffmpeg -nostdin -loglevel error -i "$in" -map 0:a -c:a copy "${strict[@]}" "$work/copy.$ext" ||
      fail "ffmpeg could not make the .$ext copy"
    [ "$mode" = avformat ] || continue
    run "$work/copy.$ext" >"$work/out.$ext.pcm" || fail "avformat_host .$ext: exit $?"
    check_md5 "$work/out.$ext.pcm" ".$ext output"
    echo "ok: .$ext: $bits bits, $channels channels, MD5 $md5"
  done
  [ "$mode" = avformat ] && exit 0
  # The whole decode, proven by the signature, and the samples from each
  # target on: around the first block's end, inside, and at the end.
  run "$in" >"$work/whole.pcm" || fail "avformat_host: exit $?"
  check_md5 "$work/whole.pcm" "whole decode"
  frame=$(( channels * ((bits + 7) / 8) ))
  total=$(( $(stat -c %s "$work/whole.pcm") / frame ))
  block=$(( ($(byte 10) << 8) | $(byte 11) ))
  targets="1 $(( block - 1 )) $block $(( block + 1 )) $(( total / 3 )) $(( total / 2 + 7 )) $(( total - block ))
           $(( total - 1 )) $total"
  cp "$in" "$work/copy.flac"
  for ext in flac oga mka mp4; do
    for t in $targets; do
      [ "$t" -ge 0 ] || continue
      run "$work/copy.$ext" "$t" >"$work/seek.pcm" || fail "avformat_host .$ext $t: exit $?"
      tail -c +$(( t * frame + 1 )) "$work/whole.pcm" | cmp -s - "$work/seek.pcm" ||
        fail ".$ext: the samples from $t on differ from the whole decode's"
    done
    echo "ok: .$ext: seeks to $(echo $targets | tr '\n' ' ') of $total samples"
  done
  ;;
bad | bad-container)
  size=$(stat -c %s "$in")
  cp "$in" "$work/damaged.flac"
  at=$(( size / 2 ))
  printf "\\$(printf %03o $(( $(byte $at) ^ 0xFF )))" | dd of="$work/damaged.flac" bs=1 seek=$at conv=notrunc 2>/dev/null
  head -c $(( size * 2 / 3 )) "$in" >"$work/truncated.flac"
  head -c 100 "$in" >"$work/cut_metadata.flac"
  echo "not a FLAC stream" >"$work/text.txt"
  # A STREAMINFO whose sample rate is 0: the decoder refuses the stream.
  cp "$in" "$work/rate0.flac"
  printf '\000\000' | dd of="$work/rate0.flac" bs=1 seek=18 conv=notrunc 2>/dev/null
  printf "\\$(printf %03o $(( $(byte 20) & 0x0F )))" | dd of="$work/rate0.flac" bs=1 seek=20 conv=notrunc 2>/dev/null
  mkdir -p "$work/dir.flac"
  if [ "$mode" = bad ]; then
    t="$work/target.wav"
    echo "keep" >"$t"
    expect 3 "$t" "$work/damaged.flac" "$t"
    expect 3 "$t" -r "$work/damaged.flac" "$t"
    expect 4 "$t" "$work/truncated.flac" "$t"
    expect 4 "$t" "$work/cut_metadata.flac" "$t"
    expect 1 "$t" "$work/text.txt" "$t"
    expect 1 "$t" "$work/rate0.flac" "$t"
    expect 1 "$t" "$work/dir.flac" "$t"
    expect 1 "$t" "$work/missing.flac" "$t"
    expect 2 "$t" "$in"
    expect 5 "" "$in" "$work/dir.flac"
    expect 5 "" "$in" "$work/no/such/dir/out.wav"
  else
    expect 3 "" "$work/damaged.flac"
    expect 4 "" "$work/truncated.flac"
    expect 4 "" "$work/cut_metadata.flac"
    expect 1 "" "$work/text.txt"
    expect 2 "" 
  fi
  ;;
*) fail "unknown mode $mode" ;;
esac
