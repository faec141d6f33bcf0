// The frame header: code tables, checks against the stream information and
// the CRC-8 over the sync code and every header byte before the CRC byte.
#include "bitstream/reader_core.h"

using namespace flacdec;

namespace {

constexpr uint32_t kRateTable[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};

// Adds the low `count` bytes of `word` to the CRC-8 through the exported
// update, which takes the word's storage least significant byte first.
void crc8_over_word(FLACDecInstance *in, uint32_t word, int32_t count) {
    const uint8_t le[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                           static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    FLACDec_CRC8(in, le, count > 4 ? 4 : count);
}

}  // namespace

extern "C" uint32_t FLACDec_DecodeFrameHeader(FLACDecInstance *in, uint32_t *error) {
    if (!in) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    SlotReader r(in);
    FLACDecBitStream &bs = in->bs;
    FLACDecFrameInfo &fi = in->frameInfo;
    const FLACDecStreamInfo &si = in->streamInfo;
    const bool haveStreamInfo = fi.streamInfoValid == 1;

    bs.crc16 = 0;
    bs.crc8 = 0;
    fi.variableBlocking = fi.syncByte1 & 1u;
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

    // Reasons found before the CRC byte that reject the header after it.
    uint32_t reject = 1;
    const uint32_t blockCode = r.bits(4);
    if (blockCode != 0) reject = (fi.syncByte1 >> 1) & 1u;
    if (blockCode == 1) {
        fi.blockSize = 192;
    } else if (blockCode >= 2 && blockCode <= 5) {
        fi.blockSize = 576u << (blockCode - 2);
    } else if (blockCode >= 8) {
        fi.blockSize = 256u << (blockCode - 8);
    }

    const uint32_t rateCode = r.bits(4);
    fi.sampleRate = rateCode;
    if (rateCode >= 1 && rateCode <= 11) {
        fi.sampleRate = kRateTable[rateCode];
    } else if (rateCode == 0) {
        if (haveStreamInfo) {
            fi.sampleRate = si.sampleRate;
        } else {
            reject = 1;
        }
    } else if (rateCode == 15) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }

    const uint32_t channelCode = r.bits(4);
    if ((channelCode & 8u) == 0) {
        fi.channels = channelCode + 1;
        fi.channelAssignment = 0;
    } else {
        fi.channels = 2;
        const uint32_t low = channelCode & 7u;
        if (low <= 2) {
            fi.channelAssignment = low + 1;
        } else {
            reject = 1;
        }
    }

    switch (r.bits(3)) {
    case 0:
        if (haveStreamInfo) {
            fi.bitsPerSample = si.bitsPerSample;
        } else {
            reject = 1;
        }
        break;
    case 1: fi.bitsPerSample = 8; break;
    case 2: fi.bitsPerSample = 12; break;
    case 4: fi.bitsPerSample = 16; break;
    case 5: fi.bitsPerSample = 20; break;
    case 6: fi.bitsPerSample = 24; break;
    default: reject = 1; break;
    }
    if (fi.bitsPerSample != si.bitsPerSample) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }

    const uint32_t zeroBit = r.bit();
    const bool wideNumber = fi.variableBlocking == 1 || (haveStreamInfo && si.minBlockSize != si.maxBlockSize);
    bool invalidNumber;
    if (wideNumber) {
        uint32_t v[2] = {0, 0};
        FLACDec_ReadUTF8_uint64(in, v);
        invalidNumber = v[0] == 0xFFFFFFFFu && v[1] == 0xFFFFFFFFu;
        fi.codedNumber = (uint64_t{v[1]} << 32) | v[0];
    } else {
        uint32_t v = 0;
        FLACDec_ReadUTF8(in, &v);
        invalidNumber = v == 0xFFFFFFFFu;
        fi.codedNumber = v;
    }
    if (invalidNumber) {
        *error = FLACDEC_ERR_CORRUPT_FRAME;
        return 0;
    }

    if (blockCode == 6) {
        fi.blockSize = r.bits(8) + 1;
    } else if (blockCode == 7) {
        const uint32_t hi = r.bits(8);
        fi.blockSize = hi * 256 + r.bits(8) + 1;
    }
    if (rateCode == 12) {
        fi.sampleRate = r.bits(8) * 1000;
    } else if (rateCode == 13 || rateCode == 14) {
        const uint32_t hi = r.bits(8);
        const uint32_t v = hi * 256 + r.bits(8);
        fi.sampleRate = rateCode == 13 ? v : v * 10;
    }

    // Bring the CRC-8 up to date over the header bytes since the last load.
    if (bs.crc8Bits != 0) {
        crc8_over_word(in, bs.cache, bs.crc8Bits >> 3);
    } else {
        // Bytes of the current word consumed so far: what the last load
        // brought in less what is unread (a short load brings fewer than 4).
        const int32_t consumed = (bs.bitsAtLoad - static_cast<int32_t>(bs.bitsLeft)) >> 3;
        crc8_over_word(in, bs.bitsLeft >= 32 ? 0 : bs.cache >> bs.bitsLeft, consumed);
    }
    const uint32_t computed = bs.crc8;
    const uint32_t stored = r.bits(8);
    if (stored != computed || reject || zeroBit) *error = FLACDEC_ERR_CORRUPT_FRAME;
    return 0;
}
