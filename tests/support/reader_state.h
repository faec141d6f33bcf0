// SPDX-License-Identifier: BSD-3-Clause
// Two bit readers that read the same bits are in the same state: position,
// cached word, window, end-of-data flag and the running checksums.
#pragma once

#include <string>

#include "instance/instance.h"

namespace flacdec_test {

// GoogleTest expectations field by field; `what` names the case.
void expect_same_reader_state(const FLACDecBitStream &a, const FLACDecBitStream &b, const std::string &what);

}  // namespace flacdec_test
