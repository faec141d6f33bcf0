// SPDX-License-Identifier: BSD-3-Clause
// The STREAMINFO record: its fields and limits, from its bytes, and the read
// of a block body through the bit reader.
#include "metadata/stream_info.h"

#include <cstring>

#include "bitstream/reader_core.h"
#include "common/big_endian.h"
#include "metadata/metadata_format.h"
#include "metadata/metadata_reads.h"
#include "metadata/metadata_stages.h"

using namespace flacdec;

namespace {
// Where the fields lie: block sizes (16 bits each) and frame sizes (24 bits
// each) on byte boundaries, then sample rate (20 bits), channels - 1 (3),
// bits per sample - 1 (5) and total samples (36) packed in bytes 10 to 17,
// then the MD5 signature (16 bytes).
constexpr uint32_t kMinBlockAt = 0, kMaxBlockAt = 2, kMinFrameAt = 4, kMaxFrameAt = 7;
constexpr uint32_t kPackedAt = 10, kMd5At = 18;
static_assert(kMd5At + sizeof FLACDecStreamInfo{}.md5 == kStreamInfoBytes);

// The bytes that hold every field with a limit (up to bits per sample): a
// body that the input ends inside them gives no verdict.
constexpr uint32_t kCheckedBytes = kPackedAt + 4;
}  // namespace

void flacdec::decode_stream_info(const uint8_t *b, FLACDecStreamInfo &si) {
    si.minBlockSize = be(b + kMinBlockAt, 2);
    si.maxBlockSize = be(b + kMaxBlockAt, 2);
    si.minFrameSize = be(b + kMinFrameAt, 3);
    si.maxFrameSize = be(b + kMaxFrameAt, 3);
    const uint64_t packed = be<uint64_t>(b + kPackedAt, 8);
    si.sampleRate = static_cast<uint32_t>(packed >> 44);
    si.channels = static_cast<uint32_t>((packed >> 41) & 7u) + 1;
    si.bitsPerSample = static_cast<uint32_t>((packed >> 36) & 31u) + 1;
    si.totalSamples = packed & ((uint64_t{1} << 36) - 1);
    std::memcpy(si.md5, b + kMd5At, sizeof si.md5);
}

Status flacdec::read_stream_info(const uint8_t *b, FLACDecStreamInfo &si) {
    FLACDecStreamInfo f;
    decode_stream_info(b, f);
    si.minBlockSize = f.minBlockSize;
    si.maxBlockSize = f.maxBlockSize;
    if (f.minBlockSize < kStreamInfoMinBlockSize || f.maxBlockSize < kStreamInfoMinBlockSize)
        return Status::streaminfo_block_size;
    si.minFrameSize = f.minFrameSize;
    si.maxFrameSize = f.maxFrameSize;
    si.sampleRate = f.sampleRate;
    if (f.sampleRate == 0 || f.sampleRate > kStreamInfoMaxSampleRate) return Status::streaminfo_sample_rate;
    si.channels = f.channels;
    si.bitsPerSample = f.bitsPerSample;
    const uint32_t bitsField = f.bitsPerSample - 1;
    if (bitsField < kStreamInfoMinBitsField || bitsField > kStreamInfoMaxBitsField)
        return Status::streaminfo_bits_per_sample;
    si.totalSamples = f.totalSamples;
    std::memcpy(si.md5, f.md5, sizeof si.md5);
    return Status::ok;
}

// The record's bytes come through the reader, whatever the slots hold; a
// body that the input ends inside its checked fields is cut, one that ends
// after them is taken with what the reader gave for the rest.
Status flacdec::parse_stream_info(FLACDecInstance *br, FLACDecStreamInfo &si, uint32_t bodyLength) {
    const uint64_t start = bit_position(br->bs);
    SlotReader r(br);
    uint8_t record[kStreamInfoBytes];
    uint32_t have = 0;
    for (uint8_t &b : record) {
        b = static_cast<uint8_t>(r.bits(8));
        if (br->bs.endOfData == 0) ++have;
    }
    if (have < kCheckedBytes) return Status::cut;
    if (const Status st = read_stream_info(record, si); st != Status::ok) return st;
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
