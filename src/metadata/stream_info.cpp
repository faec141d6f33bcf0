// SPDX-License-Identifier: BSD-3-Clause
// The STREAMINFO block body.
#include "bitstream/reader_core.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"
#include "metadata/metadata_stages.h"

using namespace flacdec;

namespace {
// The record's field widths in bits, in stream order; the MD5 signature
// follows as 16 bytes.
constexpr uint32_t kBlockSizeBits = 16;
constexpr uint32_t kFrameSizeBits = 24;
constexpr uint32_t kSampleRateBits = 20;
constexpr uint32_t kChannelsBits = 3;  // channels - 1
constexpr uint32_t kBitsField = 5;     // bits per sample - 1
constexpr uint32_t kTotalSamplesBits = 36;
// One read delivers at most 32 bits: the total is read in two parts.
constexpr uint32_t kTotalSamplesLowBits = 6;
}  // namespace

// Each field is stored before it is tested, so a refused block leaves what
// was read so far for the host to inspect.
Status flacdec::parse_stream_info(FLACDecInstance *br, FLACDecStreamInfo &si, uint32_t bodyLength) {
    const uint64_t start = bit_position(br->bs);
    SlotReader r(br);
    si.minBlockSize = r.bits(kBlockSizeBits);
    si.maxBlockSize = r.bits(kBlockSizeBits);
    if (si.minBlockSize < kStreamInfoMinBlockSize || si.maxBlockSize < kStreamInfoMinBlockSize)
        return Status::streaminfo_block_size;
    si.minFrameSize = r.bits(kFrameSizeBits);
    si.maxFrameSize = r.bits(kFrameSizeBits);
    si.sampleRate = r.bits(kSampleRateBits);
    if (si.sampleRate == 0 || si.sampleRate > kStreamInfoMaxSampleRate) return Status::streaminfo_sample_rate;
    si.channels = r.bits(kChannelsBits) + 1;
    const uint32_t bitsField = r.bits(kBitsField);
    si.bitsPerSample = bitsField + 1;
    if (bitsField < kStreamInfoMinBitsField || bitsField > kStreamInfoMaxBitsField)
        return Status::streaminfo_bits_per_sample;
    const uint64_t totalHigh = r.bits(kTotalSamplesBits - kTotalSamplesLowBits);
    si.totalSamples = (totalHigh << kTotalSamplesLowBits) | r.bits(kTotalSamplesLowBits);
    for (uint8_t &b : si.md5) b = static_cast<uint8_t>(r.bits(8));
    const uint32_t rest = unread_body_bytes(br->bs, start, bodyLength);
    if (rest && br->bs.endOfData != 1) r.skip(rest);
    return Status::ok;
}

extern "C" uint32_t FLACDec_ParseStreamInfo(FLACDecStreamInfo *si, FLACDecInstance *br, uint32_t bodyLength,
                                            uint32_t *error) {
    if (!si || !br) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    return report_stage(parse_stream_info(br, *si, bodyLength), error);
}
