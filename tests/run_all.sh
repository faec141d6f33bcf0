#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The test command: installs what is missing, then runs the whole suite in
# the release and the sanitizer build, in the Clang build on libc++ (also
# with the integer-overflow checks, and with control-flow integrity), and in the 32-bit ARM build where its
# tools are installed (with NEON too: the prediction tables and the corpus)
# and in the 64-bit ARM build,
# then every fuzz target for a short time (libFuzzer, ASan + UBSan; 25 s
# each, FLACDEC_FUZZ_SMOKE_SECONDS in the fuzz preset).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset release
cmake --workflow --preset sanitize
# Clang on libc++ at -O2, as Android builds; then the library under Android's
# integer-overflow checks.
cmake --workflow --preset clang
cmake --workflow --preset intsan
# Control-flow integrity on the indirect calls (the dispatch slots, the kernels).
cmake --workflow --preset cfi
# 32-bit ARM under qemu-arm, where the cross compiler and qemu-user are installed.
if command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  cmake --workflow --preset armhf
  # With NEON, as phones run it: the prediction tables, the corpus and the
  # fuzz findings only.
  cmake --workflow --preset armhf-neon
  # The 32-bit reader under ASan and UBSan: the subframe and frame suites and
  # the fuzz findings.
  cmake --workflow --preset armhf-sanitize
else
  echo "armhf: skipped, needs g++-arm-linux-gnueabihf and qemu-user"
fi
# 64-bit ARM under qemu-aarch64, the whole suite.
if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  cmake --workflow --preset aarch64
else
  echo "aarch64: skipped, needs g++-aarch64-linux-gnu and qemu-user"
fi
cmake --workflow --preset fuzz
