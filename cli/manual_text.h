// SPDX-License-Identifier: BSD-3-Clause
// The manual's text copy (flacdec.txt, rendered from flacdec.1), built into
// the tool for --manual: a system without man-db still has the manual.
#pragma once

namespace flacdec_cli {

const char *manual_text();

}  // namespace flacdec_cli
