// SPDX-License-Identifier: BSD-3-Clause
// The captured tags as strings and numbers, for comparisons and readable
// failure messages.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "flacdec.h"

namespace flacdec_test {

struct Tags {
    std::string artist{}, title{}, album{}, genre{};
    uint32_t year = 0, trackNumber = 0;
    bool operator==(const Tags &) const = default;
};

Tags tags_of(const FLACDecMetaData &md);
// The tags an instance holds, as FLACDec_GetMetaData reports them.
Tags tags_of(const FLACDecInstance *in);
void PrintTo(const Tags &t, std::ostream *os);

}  // namespace flacdec_test
