#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The 32-bit ARM proxy: the benchmark built statically for armhf with this
# library and dr_flac (the peer that builds without a port), timed under
# qemu-arm in one process on a few workloads. qemu weighs instructions unlike
# a real core, so only the ratio (dr_flac's time over flacdec's) means much.
#   run_armhf.sh [--quick] [--out DIR] [--workloads DIR] [--cpu N] [--repeat N]
# Default out: build/bench-armhf (results.md, results.json, results.svg, the
# objects and the program); default workloads: build/bench-workloads.
# FLACDEC_ARM_CXX and FLACDEC_ARM_FLAGS (default -O2, as the armhf corpus
# check builds) choose the compiler and its flags for everything alike.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="$root/build/bench-armhf" workloads="$root/build/bench-workloads"
cpu="${FLACDEC_BENCH_CPU:-}" repeat=5 seconds=60 quick=0
only="44k16s-l5,44k16s-b192,44k8s-l5,96k24s-l8"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --out) out="$2"; shift ;;
    --workloads) workloads="$2"; shift ;;
    --cpu) cpu="$2"; shift ;;
    --repeat) repeat="$2"; shift ;;
    *) echo "run_armhf.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  seconds=1 repeat=1 only="44k16s-l5,96k24s-l8" workloads="$out/workloads"
fi
cxx="${FLACDEC_ARM_CXX:-arm-linux-gnueabihf-g++}"
read -r -a flags <<< "${FLACDEC_ARM_FLAGS:--O2}"
drflac="${FLACDEC_DRFLAC_DIR:-$root/../shared/peers}"
for tool in python3 sox flac "$cxx" qemu-arm; do
  command -v "$tool" >/dev/null || { echo "run_armhf.sh: $tool not found, nothing run"; exit 77; }
done
defs=()
if [ -f "$drflac/dr_flac.h" ]; then
  defs=(-DFLACDEC_BENCH_DRFLAC=1 -isystem "$drflac")
else
  echo "run_armhf.sh: $drflac/dr_flac.h not found, timing flacdec alone" >&2
fi

obj="$out/obj"
mkdir -p "$obj"
sources=("$root"/src/*/*.cpp "$root"/wrapper/*.cpp "$here"/{bench_main,backend,backend_flacdec,stream}.cpp)
[ ${#defs[@]} -gt 0 ] && sources+=("$here/backend_drflac.cpp")
common=(-std=c++20 "${flags[@]}" -Wall -Wextra -Werror -I"$root/include" -I"$root/src" -I"$root")
objects=()
for f in "${sources[@]}"; do objects+=("$obj/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"); done
# The library as its own build has it (no exceptions or RTTI); the benchmark's
# files with the peer's definitions.
compile() {
  local f="$1" o="$2"
  case "$f" in
    "$here"/*) "$cxx" "${common[@]}" -Wno-psabi "${defs[@]}" -c "$f" -o "$o" ;;
    *) "$cxx" "${common[@]}" -fno-exceptions -fno-rtti -c "$f" -o "$o" ;;
  esac
}
pids=() i=0
for f in "${sources[@]}"; do
  compile "$f" "${objects[$i]}" & pids+=($!)
  i=$((i + 1))
  if [ ${#pids[@]} -ge 6 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done
"$cxx" -static -o "$out/bench_decode_armhf" "${objects[@]}"

mapfile -t files < <(python3 "$here/make_workloads.py" "$workloads" --seconds "$seconds" --only "$only")
pin=()
if command -v taskset >/dev/null; then
  [ -n "$cpu" ] || cpu="$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')"
  pin=(taskset -c "$cpu")
fi
label="armhf static ($cxx ${flags[*]}) under $(qemu-arm --version | head -n 1)"
status=0
"${pin[@]}" qemu-arm "$out/bench_decode_armhf" --repeat "$repeat" --label "$label" --json="$out/results.json" \
  "${files[@]}" | tee "$out/results.md" || status=$?
python3 "$here/chart.py" "$out/results.json" "$out/results.svg" "$out/summary.md"
echo "wrote $out/results.md, results.json, results.svg and summary.md"
exit "$status"
