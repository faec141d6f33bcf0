#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The 32-bit ARM proxy: the benchmark built statically for armhf with this
# library and dr_flac (the peer that builds without a port), timed under
# qemu-arm in one process on a few workloads. qemu weighs instructions unlike
# a real core, so only the ratio (dr_flac's time over flacdec's) means much.
#   run_armhf.sh [--quick] [--out DIR] [--workloads DIR] [--cpu N] [--repeat N]
# Default out: build/bench-armhf (results.md, results.json, results.svg,
# summary.md, and the build in build/); default workloads: build/bench-workloads.
# FLACDEC_ARM_CXX and FLACDEC_ARM_FLAGS (added to the release flags, e.g.
# -mfpu=neon) choose the compiler and its flags, for both decoders alike.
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
drflac="${FLACDEC_DRFLAC_DIR:-$root/../shared/peers}"
for tool in cmake ninja python3 sox flac "$cxx" qemu-arm; do
  command -v "$tool" >/dev/null || { echo "run_armhf.sh: $tool not found, nothing run"; exit 77; }
done
[ -f "$drflac/dr_flac.h" ] || echo "run_armhf.sh: $drflac/dr_flac.h not found, timing flacdec alone" >&2

# The library's own release build for armhf (its toolchain file), the
# benchmark linked statically; no tests.
build="$out/build"
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DFLACDEC_WERROR=ON -DFLACDEC_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wno-psabi ${FLACDEC_ARM_FLAGS:-}" \
  -DFLACDEC_DRFLAC_DIR="$drflac" >/dev/null
cmake --build "$build" --target bench_decode -j 6 >/dev/null

mapfile -t files < <(python3 "$here/make_workloads.py" "$workloads" --seconds "$seconds" --only "$only")
pin=()
if command -v taskset >/dev/null; then
  [ -n "$cpu" ] || cpu="$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')"
  pin=(taskset -c "$cpu")
fi
label="armhf static release build ($cxx ${FLACDEC_ARM_FLAGS:-}) under $(qemu-arm --version | head -n 1)"
status=0
"${pin[@]}" qemu-arm "$build/bench/bench_decode" --repeat "$repeat" --label "$label" --json="$out/results.json" \
  "${files[@]}" | tee "$out/results.md" || status=$?
python3 "$here/chart.py" "$out/results.json" "$out/results.svg" "$out/summary.md"
echo "wrote $out/results.md, results.json, results.svg and summary.md"
exit "$status"
