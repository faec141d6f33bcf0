// SPDX-License-Identifier: BSD-3-Clause
// Builders for the metadata part of a FLAC stream: block headers, STREAMINFO
// and VORBIS_COMMENT bodies, written with the test bitstream writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "flacdec.h"
#include "support/bit_writer.h"
#include "support/instance_fixture.h"
#include "support/tags.h"

namespace flacdec_test {

inline constexpr uint32_t kPadding = 1, kApplication = 2, kSeekTable = 3, kCueSheet = 5, kPicture = 6;
inline constexpr uint32_t kStreamInfoType = 0, kVorbisCommentType = 4;

struct StreamInfoFields {
    uint32_t minBlock = 4096, maxBlock = 4096;
    uint32_t minFrame = 14, maxFrame = 9000;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bits = 16;  // written as bits - 1 in 5 bits
    uint64_t totalSamples = 123456789;
    std::array<uint8_t, 16> md5{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
};

// The 34-byte body.
std::vector<uint8_t> streaminfo_body(const StreamInfoFields &f = {});

// Vendor string and comments, lengths little-endian.
std::vector<uint8_t> vorbis_body(const std::vector<std::string> &comments, const std::string &vendor = "test vendor");

// A block header declaring `length` (by default the body's own size), then the body.
void put_block(BitWriter &w, bool last, uint32_t type, const std::vector<uint8_t> &body, int64_t length = -1);

std::vector<uint8_t> marker_bytes();  // "fLaC"

// A body of `n` bytes that reads as block headers if a walk lands inside it.
std::vector<uint8_t> decoy_bytes(size_t n);

// Runs FLACDec_SearchStreamSync then FLACDec_ParseMetaData over `input`.
struct WalkResult {
    uint32_t searchResult = 99, walkResult = 99, error = 0xEEEE;
};
WalkResult search_and_walk(ReaderFixture &f, std::vector<uint8_t> input);

// The reading rules of the tag reader applied to comment texts, as a test
// oracle for streams whose comments another tool lists.
Tags expected_tags(const std::vector<std::string> &comments);

}  // namespace flacdec_test
