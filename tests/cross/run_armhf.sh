#!/usr/bin/env bash
# Builds the library and the corpus check for 32-bit ARM (armhf), statically,
# and runs it under qemu: the host's processor, word size and alignment rules.
#   run_armhf.sh SOURCE_DIR BUILD_DIR CORPUS_DIR
set -euo pipefail
src="$1"; out="$2"; corpus="$3"
cxx="${FLACDEC_ARM_CXX:-arm-linux-gnueabihf-g++}"
mkdir -p "$out"
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I"$src/include" -I"$src/src" -I"$src" -I"$src/tests"
       -DFLACDEC_CORPUS_DIR="\"$corpus\"" -DFLACDEC_TEST_TMP="\"$out/tmp\"")
objs=()
for f in "$src"/src/*/*.cpp "$src"/wrapper/*.cpp "$src"/tests/support/{corpus,host_loop,md5,pcm}.cpp \
         "$src"/tests/cross/corpus_check.cpp; do
  o="$out/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
  "$cxx" "${flags[@]}" -c "$f" -o "$o" &
  objs+=("$o")
done
wait
"$cxx" -static -o "$out/corpus_check_armhf" "${objs[@]}"
qemu-arm "$out/corpus_check_armhf"
