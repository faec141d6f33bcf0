#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: installs what is missing, configures and builds the release
# preset (tests are built, not run), then shows the flacdec command on the
# demo stream: its information and verdict, and a decode to WAV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
flacdec=build/release/cli/flacdec
mkdir -p build/demo
"$flacdec" --info --test demo/demo.flac
"$flacdec" -f -o build/demo/demo.wav demo/demo.flac
