// The per-frame driver: first-call stream setup, frame sync and header,
// subframes, planar output with stereo decorrelation, padding, footer and
// CRC-16, scaling and the consumed count.
#include "frame/first_sample.h"
#include "frame/output.h"
#include "subframe/subframe_impl.h"

using namespace flacdec;

namespace {

// Position in the caller's input of the first byte not read at all.
uint32_t consumed_bytes(const FLACDecInstance *in) { return get_bitstream_bytes_used(in); }

// Parsing path of the first call: marker and metadata, then the reader is
// restarted and moved past the metadata so that the frame search does not
// take bytes inside it for a sync code. Returns false with the error set.
bool establish_stream_from_input(FLACDecInstance *in, const uint8_t *input, uint32_t size, uint32_t *error) {
    // Metadata that the input ends inside is a cut, like a cut frame: a host
    // that advanced past a partial walk would lose the stream, and the frame
    // search would take the rest of a picture for frames.
    uint32_t headerSize = 0, headerError = 0;
    if (FLACDec_GetStreamHeaderSize(input, size, &headerSize, &headerError) != 0 &&
        headerError == FLACDEC_ERR_BUFFER) {
        *error = FLACDEC_ERR_BUFFER;
        return false;
    }
    if (FLACDec_SearchStreamSync(in, error) != 0) {
        // No marker, but the stream is known from before (a restart after the
        // host repositioned its input): go on with the frame search.
        if (in->frameInfo.streamInfoValid != 1) return false;
        install_all_slots();
        return FLACDec_InitBitStream(in, input, size, error) == 0;
    }
    if (FLACDec_ParseMetaData(in, error) != 0) return false;
    const uint32_t metadataEnd = get_bitstream_bytes_used(in);
    if (FLACDec_InitBitStream(in, input, size, error) != 0) return false;
    skip_bytes(in->bs, metadataEnd);
    return true;
}

// Decodes every subframe into the channel buffers; returns false with the
// error word (and consumed) set when the frame cannot be delivered.
template <class R>
bool decode_channels(R &r, FLACDecInstance *in, uint32_t *consumed, uint32_t *error) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    for (uint32_t c = 0; c < fi.channels; ++c) {
        decode_subframe(r, in, c, error);
        r.sync();
        // Input that ran out inside the frame makes any verdict on its
        // contents meaningless: report it as such so the host can wait for
        // more data instead of skipping a frame that is only cut.
        if (in->input.exhausted) {
            *error = FLACDEC_ERR_BUFFER;
            *consumed = 0;
            return false;
        }
        if (*error) {
            *consumed = consumed_bytes(in);
            return false;
        }
    }
    return true;
}

// Planar output of a frame that decoded whole: the host's buffer holds
// nothing of a frame that is refused.
void copy_out(FLACDecInstance *in, uint8_t *output, uint32_t w) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    FLACDecChannelState &ch = in->ch;
    const uint32_t n = ch.samplesThisPass;
    for (uint32_t c = 0; c < fi.channels; ++c) ch.outputChannel[c] = output + c * n * w;
    for (uint32_t c = 0; c < fi.channels; ++c) {
        const int32_t *s = ch.channelBuffer[c] + ch.writePos[c] - n;
        if (w == 4) {
            copy_channel_32(ch.outputChannel[c], s, n);
        } else if (fi.channels != 2) {
            copy_channel_16(ch.outputChannel[c], s, n);
        } else if (c == 1) {
            const int32_t *s0 = ch.channelBuffer[0] + ch.writePos[0] - n;
            copy_stereo_16(ch.outputChannel[0], ch.outputChannel[1], s0, s, n, fi.channelAssignment);
        }
    }
    if (w == 4) {
        finish_32(output, fi.channels, n, fi.channelAssignment, fi.bitsPerSample);
    } else {
        scale_16(output, fi.channels * n, fi.bitsPerSample);
    }
}

// The frame's place in the stream, from its header's coded number.
void record_first_sample(FLACDecInstance *in) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    const uint32_t streamBlock = fi.streamInfoValid == 1 ? in->streamInfo.maxBlockSize : 0;
    in->ch.firstSample = frame_first_sample(fi.variableBlocking != 0, fi.codedNumber, streamBlock, fi.blockSize);
    in->ch.hasFirstSample = 1;
}

}  // namespace

extern "C" {

uint32_t FLACDec_DecodeFrame(FLACDecInstance *in, const uint8_t *input, uint32_t inputSize, uint32_t *consumed,
                             uint8_t *output, uint32_t *outputSize, uint32_t *samples, uint32_t *error,
                             const void *externalStreamInfo) {
    // A host sees only the result through the wrapper: never leave it a stale
    // consumed count from an earlier call.
    *consumed = 0;
    if (FLACDec_InitBitStream(in, input, inputSize, error) != 0) return 1;
    FLACDecChannelState &ch = in->ch;
    FLACDecFrameInfo &fi = in->frameInfo;

    if (!ch.metadataDone && !ch.firstFrameSeen) {
        if (externalStreamInfo) {
            install_all_slots();
            fi.streamInfoValid = 1;
            ch.metadataDone = 1;
        } else if (!establish_stream_from_input(in, input, inputSize, error)) {
            return 1;
        }
    }

    const uint32_t sync = FLACDec_SearchFrameSync(in, error);
    if (sync != 0) {
        *consumed = consumed_bytes(in);
        return sync;
    }
    ch.firstFrameSeen = 1;

    *error = FLACDEC_SUCCESS;
    *samples = 0;
    FLACDec_DecodeFrameHeader(in, error);
    if (*error) {
        if (in->input.exhausted) {  // the header itself is cut
            *error = FLACDEC_ERR_BUFFER;
            return 1;
        }
        *consumed = consumed_bytes(in);
        return 1;
    }

    const uint32_t w = fi.bitsPerSample >= 17 ? 4 : 2;
    if (*outputSize < fi.channels * FLACDEC_OUTPUT_BYTES_PER_CHANNEL) {
        *outputSize = 0;
        *error = FLACDEC_ERR_BUFFER;
        return 1;
    }
    if (!with_reader(in, [&](auto &r) { return decode_channels(r, in, consumed, error); })) return 1;

    SlotReader r(in);
    FLACDecBitStream &bs = in->bs;
    const uint32_t padBits = bs.bitsLeft % 8;
    if (padBits != 0 && r.bits(padBits) != 0) *error = FLACDEC_ERR_CORRUPT_FRAME;
    FLACDec_ByteAlign(in);

    // Bring the CRC-16 up to date over the consumed bytes of the current word
    // and take its value before the footer read moves it on.
    const int32_t owed = (bs.bitsAtLoad - static_cast<int32_t>(bs.bitsLeft)) >> 3;
    if (owed >= 1) {
        const uint32_t word = bs.cache >> bs.bitsLeft;  // owed >= 1 implies bitsLeft < 32
        bs.crc16 = crc16_word(bs.crc16, word, owed > 4 ? 4 : owed);
    }
    const uint32_t computedCrc = bs.crc16;
    const uint32_t footer = r.bits(16);
    if (in->input.exhausted) {  // the footer is cut: the frame is not complete
        *error = FLACDEC_ERR_BUFFER;
        return 1;
    }
    ch.frameCrcStatus = footer == computedCrc ? FLACDEC_FRAME_CRC_OK : FLACDEC_FRAME_CRC_MISMATCH;
    record_first_sample(in);

    const uint32_t n = ch.samplesThisPass;
    copy_out(in, output, w);
    *samples = n;
    *consumed = consumed_bytes(in);
    *outputSize = n * fi.channels * w;
    return 0;
}

uint32_t FLACDec_GetFrameCrcStatus(const FLACDecInstance *in) {
    if (!in) return FLACDEC_FRAME_CRC_NONE;
    return in->ch.frameCrcStatus;
}

uint32_t FLACDec_GetFrameFirstSample(const FLACDecInstance *in, uint64_t *sample) {
    if (!in || !sample || !in->ch.hasFirstSample) return 1;
    *sample = in->ch.firstSample;
    return 0;
}

}  // extern "C"
