// SPDX-License-Identifier: BSD-3-Clause
// The version the library reports and the text of every error code.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "flacdec.h"

namespace {

// Two independent checks that need no decoder instance: one rebuilds the dotted version from its
// numeric macros and compares it with both the header's string and the library's answer, the other
// runs a table of codes through the text lookup and compares each with the fallback text.
TEST(Version, LibraryReportsTheHeadersVersion) {
    const std::string expected = std::to_string(FLACDEC_VERSION_MAJOR) + "." +
                                 std::to_string(FLACDEC_VERSION_MINOR) + "." +
                                 std::to_string(FLACDEC_VERSION_PATCH);
    EXPECT_EQ(expected, FLACDEC_VERSION_STRING);
    EXPECT_EQ(expected, FLACDec_GetVersion());
}

TEST(ErrorString, EveryCodeHasItsOwnText) {
    // This list is kept by hand, so a new code is covered only once it is added here.
    const uint32_t codes[] = {FLACDEC_SUCCESS,
                              FLACDEC_ERR_BUFFER,
                              FLACDEC_ERR_STREAMINFO_SAMPLE_RATE,
                              FLACDEC_ERR_STREAMINFO_BLOCK_SIZE,
                              FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE,
                              FLACDEC_ERR_NULL_POINTER,
                              FLACDEC_ERR_CORRUPT_FRAME,
                              FLACDEC_ERR_INVALID_HEADER,
                              FLACDEC_ERR_BITSTREAM_INIT,
                              FLACDEC_ERR_NO_INPUT,
                              FLACDEC_ERR_END_OF_DATA,
                              FLACDEC_ERR_NO_STREAM_MARKER,
                              FLACDEC_ERR_NO_STREAMINFO,
                              FLACDEC_ERR_LPC_PRECISION,
                              FLACDEC_ERR_RESIDUAL_CODING,
                              FLACDEC_ERR_NO_SEEK_POINT,
                              FLACDEC_ERR_METADATA_DAMAGED,
                              FLACDEC_ERR_INSTANCE_TOO_SMALL,
                              FLACDEC_ERR_INVALID_ARGUMENT,
                              FLACDEC_ERR_ALLOC};
    // Code 1 is absent from the list above, so its text serves as the fallback to compare against.
    const std::string unknown = FLACDec_ErrorString(1);
    std::set<std::string> texts;
    for (uint32_t code : codes) {
        const char *text = FLACDec_ErrorString(code);
        // Must stop the test on null, because the comparison and the set insertion below both read
        // the text as a string.
        ASSERT_NE(text, nullptr) << code;
        EXPECT_NE(text, unknown) << code;
        // insert() yields false in second when an equal text is already in the set, so the later
        // of two codes sharing a text is the one reported.
        EXPECT_TRUE(texts.insert(text).second) << "text shared by code " << code << ": " << text;
    }
    for (uint32_t code : {1u, 6u, 14u, 20u, 25u, 64001u, 0xFFFFFFFFu}) EXPECT_EQ(unknown, FLACDec_ErrorString(code));
    // Pins the wording itself, since the checks above only compare texts with one another.
    EXPECT_EQ(unknown, "unknown error");
}

}  // namespace
