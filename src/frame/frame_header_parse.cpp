// SPDX-License-Identifier: BSD-3-Clause
// The frame header's code tables, its checks against the stream information
// and its CRC-8, over the header's bytes.
#include "frame/frame_header_parse.h"

#include "bitstream/checksums.h"
#include "bitstream/coded_number.h"
#include "subframe/channel_assignment.h"

namespace flacdec {

namespace {

// Block-size codes (the high half of the third byte).
constexpr uint32_t kBlockCodeReserved = 0;
constexpr uint32_t kBlockCode192 = 1;
constexpr uint32_t kBlockCode576 = 2;       // 576 << (code - 2), up to 4608 at code 5
constexpr uint32_t kBlockCode4608 = 5;
constexpr uint32_t kBlockCodeTail8 = 6;     // an 8-bit tail holds the size - 1
constexpr uint32_t kBlockCodeTail16 = 7;    // a 16-bit tail holds the size - 1
constexpr uint32_t kBlockCode256 = 8;       // 256 << (code - 8), up to 32768 at code 15
// Sample-rate codes (the low half of the third byte).
constexpr uint32_t kRateCodeStreamInfo = 0;  // the stream's rate
constexpr uint32_t kRateCodeLastInTable = 11;
constexpr uint32_t kRateCodeKHzTail8 = 12;   // an 8-bit tail in kHz
constexpr uint32_t kRateCodeHzTail16 = 13;   // a 16-bit tail in Hz
constexpr uint32_t kRateCodeDaHzTail16 = 14; // a 16-bit tail in tens of Hz
constexpr uint32_t kRateCodeInvalid = 15;
constexpr uint32_t kRateTable[kRateCodeLastInTable + 1] = {0,     88200, 176400, 192000, 8000,  16000,
                                                            22050, 24000, 32000,  44100,  48000, 96000};
// Channel codes (the high half of the fourth byte): below 8, that many
// independent channels less one; 8 to 10 the stereo pairs.
constexpr uint32_t kChannelCodeLeftSide = 8;
constexpr uint32_t kChannelCodeMidSide = 10;
// Sample-size codes: 0 takes the stream's width; the table's zeros are
// reserved.
constexpr uint32_t kSizeCodeStreamInfo = 0;
constexpr uint32_t kWidthTable[8] = {0, 8, 12, 0, 16, 20, 24, 0};
// The widths the decoder's output layout describes. A host may set any width
// through the setters; a frame that takes it from there must lie within these.
constexpr uint32_t kMinWidth = 4, kMaxWidth = 24;

Status verdict(ParsedFrameHeader *h, Status s, uint32_t length) {
    h->length = length;
    return s;
}

}  // namespace

Status parse_frame_header_bytes(const uint8_t *p, uint32_t size, const FLACDecStreamInfo *si,
                                ParsedFrameHeader *h) {
    *h = ParsedFrameHeader{};
    if (size >= 1 && p[0] != kSyncFirstByte) return verdict(h, Status::corrupt_frame, 1);
    if (size < 2) return verdict(h, Status::cut, 2);
    if (!is_sync_second_byte(p[1])) return verdict(h, Status::corrupt_frame, 2);
    // Reasons that refuse the header once its CRC-8 has been checked.
    bool refuse = (p[1] & 0x02u) != 0;
    h->variableBlocking = p[1] & 1u;

    if (size < 3) return verdict(h, Status::cut, 3);
    const uint32_t blockCode = p[2] >> 4, rateCode = p[2] & 15u;
    if (rateCode == kRateCodeInvalid) return verdict(h, Status::corrupt_frame, 3);
    if (blockCode == kBlockCodeReserved) refuse = true;
    if (blockCode == kBlockCode192) {
        h->blockSize = 192;
    } else if (blockCode >= kBlockCode576 && blockCode <= kBlockCode4608) {
        h->blockSize = 576u << (blockCode - kBlockCode576);
    } else if (blockCode >= kBlockCode256) {
        h->blockSize = 256u << (blockCode - kBlockCode256);
    }
    if (rateCode != kRateCodeStreamInfo && rateCode <= kRateCodeLastInTable) {
        h->sampleRate = kRateTable[rateCode];
    } else if (rateCode == kRateCodeStreamInfo) {
        if (si) {
            h->sampleRate = si->sampleRate;
        } else {
            refuse = true;
        }
    }

    if (size < 4) return verdict(h, Status::cut, 4);
    const uint32_t channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7u;
    if (channelCode < kChannelCodeLeftSide) {
        h->channels = channelCode + 1;
    } else {
        h->channels = 2;
        if (channelCode <= kChannelCodeMidSide) {
            h->channelAssignment = kLeftSide + (channelCode - kChannelCodeLeftSide);
        } else {
            refuse = true;
        }
    }
    if (sizeCode == kSizeCodeStreamInfo && si) {
        h->bitsPerSample = si->bitsPerSample;
        if (h->bitsPerSample < kMinWidth || h->bitsPerSample > kMaxWidth) refuse = true;
    } else if (kWidthTable[sizeCode] != 0) {
        h->bitsPerSample = kWidthTable[sizeCode];
        if (si && h->bitsPerSample != si->bitsPerSample) return verdict(h, Status::corrupt_frame, 4);
    } else {
        refuse = true;
    }
    if (p[3] & 1u) refuse = true;  // the mandatory zero bit

    if (size < 5) return verdict(h, Status::cut, 5);
    const bool wide = h->variableBlocking == 1 || (si && si->minBlockSize != si->maxBlockSize);
    const int more = coded_number_continuation(p[4], wide ? CodedNumberWidth::bits36 : CodedNumberWidth::bits31);
    if (more < 0) return verdict(h, Status::corrupt_frame, 5);
    const uint32_t blockTail = blockCode == kBlockCodeTail8 ? 1 : blockCode == kBlockCodeTail16 ? 2 : 0;
    uint32_t rateTail = 0;
    if (rateCode == kRateCodeKHzTail8) rateTail = 1;
    if (rateCode == kRateCodeHzTail16 || rateCode == kRateCodeDaHzTail16) rateTail = 2;
    const uint32_t length = 5 + static_cast<uint32_t>(more) + blockTail + rateTail + 1;
    if (size < length) return verdict(h, Status::cut, length);

    h->codedNumber = coded_number_value(p[4], p + 5, more);
    uint32_t at = 5 + static_cast<uint32_t>(more);
    if (blockTail == 1) {
        h->blockSize = p[at] + 1u;
    } else if (blockTail == 2) {
        h->blockSize = (uint32_t{p[at]} << 8 | p[at + 1]) + 1u;
    }
    at += blockTail;
    if (rateCode == kRateCodeKHzTail8) {
        h->sampleRate = p[at] * 1000u;
    } else if (rateTail == 2) {
        const uint32_t v = uint32_t{p[at]} << 8 | p[at + 1];
        h->sampleRate = rateCode == kRateCodeHzTail16 ? v : v * 10;
    }

    // The CRC-8 covers the sync code and every header byte before its own.
    if (crc8_bytes(0, p, length - 1) != p[length - 1] || refuse) return verdict(h, Status::corrupt_frame, length);
    return verdict(h, Status::ok, length);
}

}  // namespace flacdec
