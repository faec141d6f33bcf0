// SPDX-License-Identifier: BSD-3-Clause
#include "support/tags.h"

#include <cstring>
#include <ostream>

namespace flacdec_test {

// Turns fixed-size tag fields into comparable, printable strings. strnlen stops at 100, so a field
// filled without a terminator gives 100 characters.
Tags tags_of(const FLACDecMetaData &md) {
    auto text = [](const char (&field)[100]) { return std::string(field, strnlen(field, sizeof field)); };
    return {text(md.artist), text(md.title), text(md.album), text(md.genre), md.year, md.trackNumber};
}

Tags tags_of(const FLACDecInstance *in) {
    FLACDecMetaData md{};
    FLACDec_GetMetaData(in, &md);
    return tags_of(md);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Tags.
void PrintTo(const Tags &t, std::ostream *os) {
    *os << "{artist \"" << t.artist << "\", title \"" << t.title << "\", album \"" << t.album << "\", genre \""
        << t.genre << "\", year " << t.year << ", track " << t.trackNumber << "}";
}

}  // namespace flacdec_test
