// SPDX-License-Identifier: BSD-3-Clause
// What the dispatch slots can hold in a test. The library's own readers keep
// the decoder on its inline fast paths; readers that forward to them, as a
// host installs its own, make it read every bit through the slots, with the
// same results: differential tests and the fuzz targets compare the two.
// No GoogleTest here, so that the fuzz targets can link it alone.
#pragma once

namespace flacdec_test {

void install_library_readers();
void install_forwarding_readers();

}  // namespace flacdec_test
