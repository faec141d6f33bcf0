#!/usr/bin/env bash
# The test command: the whole suite in the release and the sanitizer build,
# then a short run of every fuzz target (libFuzzer, ASan + UBSan; about 25 s
# each, FLACDEC_FUZZ_SMOKE_SECONDS in the fuzz preset's cache).
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset release
cmake --workflow --preset sanitize
cmake --workflow --preset fuzz
