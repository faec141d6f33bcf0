#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: installs what building needs (tools/install-deps.sh --demo),
# configures and builds the release preset without its tests, then shows the
# flacdec command on the demo stream: its information and verdict, and a
# decode to WAV. tests/run_all.sh installs the rest and builds the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --demo
cmake --preset release -DFLACDEC_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release
flacdec=build/release/cli/flacdec
mkdir -p build/demo
"$flacdec" --info --test demo/demo.flac
"$flacdec" -f -o build/demo/demo.wav demo/demo.flac
echo "the command is $flacdec (cmake --install build/release puts it on the PATH)"
