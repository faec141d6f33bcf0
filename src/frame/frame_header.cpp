// SPDX-License-Identifier: BSD-3-Clause
// The frame header as the decoder meets it: its bytes are read through the
// dispatch slots and parsed as bytes, so that the CRC-8 covers exactly what
// the header occupies wherever staging loads fall. The running checksums are
// restarted here for the frame's CRC-16.
#include "bitstream/reader_core.h"
#include "frame/frame_header_parse.h"

using namespace flacdec;

extern "C" uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    FLACDecBitStream &bs = in->bs;
    FLACDecFrameInfo &fi = in->frameInfo;
    const FLACDecStreamInfo *si = fi.streamInfoValid == 1 ? &in->streamInfo : nullptr;

    bs.crc16 = 0;
    bs.crc8 = 0;
    FLACDec_CRC8(in, &fi.syncByte0, 1);
    FLACDec_CRC8(in, &fi.syncByte1, 1);
    FLACDec_CRC16(in, &fi.syncByte0, 1);
    FLACDec_CRC16(in, &fi.syncByte1, 1);
    // The unread rest of the cache word is owed to both sums at the next load.
    if (bs.bitsLeft == 0) {
        bs.crc8Bits = -1;
        bs.bitsAtLoad = -1;
    } else {
        bs.crc8Bits = static_cast<int32_t>(bs.bitsLeft);
        bs.bitsAtLoad = static_cast<int32_t>(bs.bitsLeft);
    }

    // Bytes are read only as far as the verdict needs: the rest of a refused
    // header may be the start of the next frame.
    uint8_t b[kMaxFrameHeaderBytes] = {fi.syncByte0, fi.syncByte1};
    FrameHeader h;
    b[2] = static_cast<uint8_t>(r.bits(8));
    FrameHeaderStatus st = parse_frame_header(b, 3, si, &h);
    if (st == FrameHeaderStatus::need_more) {
        // The width is judged before the mandatory zero bit is read.
        b[3] = static_cast<uint8_t>(r.bits(7) << 1);
        st = parse_frame_header(b, 4, si, &h);
        if (st == FrameHeaderStatus::need_more) b[3] |= static_cast<uint8_t>(r.bit());
    }
    uint32_t n = 4;
    while (st == FrameHeaderStatus::need_more) {
        for (; n < h.length && n < kMaxFrameHeaderBytes; ++n) b[n] = static_cast<uint8_t>(r.bits(8));
        st = parse_frame_header(b, n, si, &h);
    }
    if (st != FrameHeaderStatus::ok) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }
    fi.variableBlocking = static_cast<uint8_t>(h.variableBlocking);
    fi.blockSize = h.blockSize;
    fi.sampleRate = h.sampleRate;
    fi.channels = h.channels;
    fi.channelAssignment = h.channelAssignment;
    fi.bitsPerSample = h.bitsPerSample;
    fi.codedNumber = h.codedNumber;
    return 0;
}
