// SPDX-License-Identifier: BSD-3-Clause
// The frame header's code tables, its checks against the stream information
// and its CRC-8, over the header's bytes.
#include "frame/frame_header_parse.h"

#include "bitstream/checksums.h"
#include "bitstream/coded_number.h"
#include "subframe/channel_assignment.h"

namespace flacdec {

namespace {

constexpr uint32_t kRateTable[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
constexpr uint32_t kWidthTable[8] = {0, 8, 12, 0, 16, 20, 24, 0};
// The widths the decoder's output layout describes. A host may set any width
// through the setters; a frame that takes it from there must lie within these.
constexpr uint32_t kMinWidth = 4, kMaxWidth = 24;

Status verdict(FrameHeader *h, Status s, uint32_t length) {
    h->length = length;
    return s;
}

}  // namespace

Status parse_frame_header(const uint8_t *p, uint32_t size, const FLACDecStreamInfo *si,
                                     FrameHeader *h) {
    *h = FrameHeader{};
    if (size >= 1 && p[0] != 0xFFu) return verdict(h, Status::corrupt_frame, 1);
    if (size < 2) return verdict(h, Status::cut, 2);
    if ((p[1] & 0xFCu) != 0xF8u) return verdict(h, Status::corrupt_frame, 2);
    // Reasons that refuse the header once its CRC-8 has been checked.
    bool refuse = (p[1] & 0x02u) != 0;
    h->variableBlocking = p[1] & 1u;

    if (size < 3) return verdict(h, Status::cut, 3);
    const uint32_t blockCode = p[2] >> 4, rateCode = p[2] & 15u;
    if (rateCode == 15) return verdict(h, Status::corrupt_frame, 3);
    if (blockCode == 0) refuse = true;
    if (blockCode == 1) {
        h->blockSize = 192;
    } else if (blockCode >= 2 && blockCode <= 5) {
        h->blockSize = 576u << (blockCode - 2);
    } else if (blockCode >= 8) {
        h->blockSize = 256u << (blockCode - 8);
    }
    if (rateCode >= 1 && rateCode <= 11) {
        h->sampleRate = kRateTable[rateCode];
    } else if (rateCode == 0) {
        if (si) {
            h->sampleRate = si->sampleRate;
        } else {
            refuse = true;
        }
    }

    if (size < 4) return verdict(h, Status::cut, 4);
    const uint32_t channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7u;
    if (channelCode < 8) {
        h->channels = channelCode + 1;
    } else {
        h->channels = 2;
        if (channelCode <= 10) {
            h->channelAssignment = kLeftSide + (channelCode - 8);
        } else {
            refuse = true;
        }
    }
    if (sizeCode == 0 && si) {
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
    const uint32_t blockTail = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const uint32_t rateTail = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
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
    if (rateCode == 12) {
        h->sampleRate = p[at] * 1000u;
    } else if (rateTail == 2) {
        const uint32_t v = uint32_t{p[at]} << 8 | p[at + 1];
        h->sampleRate = rateCode == 13 ? v : v * 10;
    }

    // The CRC-8 covers the sync code and every header byte before its own.
    if (crc8_bytes(0, p, length - 1) != p[length - 1] || refuse) return verdict(h, Status::corrupt_frame, length);
    return verdict(h, Status::ok, length);
}

}  // namespace flacdec
