#!/usr/bin/env bash
# The test command: the whole suite in the release and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset release
cmake --workflow --preset sanitize
