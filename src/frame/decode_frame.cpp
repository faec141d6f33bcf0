// SPDX-License-Identifier: BSD-3-Clause
// The per-frame driver: first-call stream setup, frame sync and header,
// subframes, padding, footer and CRC-16, then planar or interleaved output
// with stereo decorrelation and scaling, and the consumed count.
#include <cstring>

#include "common/status.h"
#include "frame/first_sample.h"
#include "frame/frame_stages.h"
#include "frame/output.h"
#include "instance/output_room.h"
#include "metadata/metadata_stages.h"
#include "common/cpu_kernels.h"
#include "frame/stream_header_walk.h"
#include "subframe/subframe_impl.h"

using namespace flacdec;

namespace {

// The caller's outputs of one decode call, but for the error word, which
// only FLACDec_DecodeFrame writes, from the status the stages return.
struct CallOutputs {
    uint32_t *consumed;
    uint8_t *output;
    uint32_t *outputSize;
    uint32_t *samples;
    // The delivered frame's padding bits were not all zero.
    bool paddingNotZero = false;
    // The call's metadata walk found the chain damaged.
    bool metadataDamaged = false;
};

// Position in the caller's input of the first byte not read at all.
uint32_t consumed_bytes(const FLACDecInstance *in) { return bytes_used(in); }

uint32_t next_header(const FLACDecInstance *in, uint32_t from, uint32_t to, bool whole);

// Parsing path of the first call: marker and metadata, then the reader is
// restarted and moved past the metadata so that the frame search does not
// take bytes inside it for a sync code.
// Metadata whose chain turns impossible after a valid STREAMINFO ends at the
// last sound block: the frames are searched for from there, on from the first
// whole header that the stream's information accepts, and *damaged is set.
Status establish_stream_from_input(FLACDecInstance *in, const uint8_t *input, uint32_t size, bool *damaged) {
    // Metadata that the input ends inside is a cut, like a cut frame: a host
    // that advanced past a partial walk would lose the stream, and the frame
    // search would take the rest of a picture for frames.
    uint64_t reach = 0;
    const HeaderWalk shape =
        walk_stream_header(input, size, &reach, in->inputEndsStream != 0, [](const MetadataBlockSpan &) {});
    if (shape == HeaderWalk::Cut) return Status::cut;
    if (const Status st = search_stream_marker(in); st != Status::ok) {
        // No marker, but the stream is known from before (a restart after the
        // host repositioned its input): go on with the frame search.
        if (in->progress.streamInfoValid != 1) return st;
        install_all_slots();
        start_reader(in, input, size);
        return Status::ok;
    }
    *damaged = shape == HeaderWalk::Damaged;
    if (const Status st = parse_metadata(in, *damaged ? 8 * reach : UINT64_MAX); st != Status::ok) return st;
    in->progress.metadataStatus = *damaged ? FLACDEC_METADATA_DAMAGED : FLACDEC_METADATA_INTACT;
    const uint32_t metadataEnd = *damaged ? static_cast<uint32_t>(reach) : bytes_used(in);
    start_reader(in, input, size);
    if (!*damaged) {
        skip_bytes(in->bs, metadataEnd);
        return Status::ok;
    }
    // The bytes of the damaged blocks may hold anything: the first frame is
    // the first whole header after the sound ones.
    const uint32_t resync = next_header(in, metadataEnd, size, true);
    skip_bytes(in->bs, resync < size ? resync : metadataEnd);
    return Status::ok;
}

// First call after FLACDec_Init: the stream's information from the host
// (already stored through the setters) or from the input's stream header.
Status set_up_stream(FLACDecInstance *in, const uint8_t *input, uint32_t size, const void *externalStreamInfo,
                     bool *damaged) {
    if (!externalStreamInfo) return establish_stream_from_input(in, input, size, damaged);
    install_all_slots();
    in->progress.streamInfoValid = 1;
    in->progress.metadataDone = 1;
    return Status::ok;
}

// Decodes every subframe into the channel buffers: ok, the first failed
// subframe's status, or cut when the input ran out inside the frame.
template <class R>
Status decode_channels(R &r, FLACDecInstance *in) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    HeldLpc held{in};
    Status result = Status::ok;
    for (uint32_t c = 0; c < fi.channels; ++c) {
        const Status st = decode_subframe(r, in, c, &held);
        // Input that ran out inside the frame makes any verdict on its
        // contents meaningless.
        if (in->input.exhausted) {
            result = Status::cut;
            break;
        }
        if (st != Status::ok) {
            result = st;
            break;
        }
    }
    // On every path, as the channels decoded so far stand.
    held.finish();
    return result;
}

// The offset of the first sync code starting in [from, to) of the input
// whose header parses (whole, or cut by the input's end unless `whole`); `to`
// if none.
uint32_t next_header(const FLACDecInstance *in, uint32_t from, uint32_t to, bool whole) {
    const uint8_t *p = in->input.data;
    const uint32_t size = in->input.totalBytes;
    const FLACDecStreamInfo *si = known_stream_info(in);
    const uint32_t last = to < size ? to : size - 1;  // the sync's second byte must be in the input
    for (uint32_t q = from; q < last;) {
        const void *ff = std::memchr(p + q, 0xFF, last - q);
        if (!ff) break;
        q = static_cast<uint32_t>(static_cast<const uint8_t *>(ff) - p);
        if (is_sync_second_byte(p[q + 1])) {
            ParsedFrameHeader h;
            const Status st = parse_frame_header_bytes(p + q, size - q, si, &h);
            if (st == Status::ok || (!whole && st == Status::cut)) return q;
        }
        ++q;
    }
    // A 0xFF that ends the input may begin a sync code that the host's next
    // input completes.
    if (!whole && to >= size && size > from && p[size - 1] == 0xFFu) return size - 1;
    return to;
}

// The bytes a sync search that found none consumed: all it read but a 0xFF
// it read last that may begin a sync code the host's next input completes
// (the input ends after it, or goes on with a second sync byte that the
// search stopped short of, the header after it being cut). Skipping that
// byte would lose the frame it begins.
uint32_t unsynced_bytes(const FLACDecInstance *in) {
    const uint32_t n = consumed_bytes(in);
    const uint8_t *p = in->input.data;
    if (n == 0 || p[n - 1] != 0xFFu) return n;
    return n == in->input.totalBytes || is_sync_second_byte(p[n]) ? n - 1 : n;
}

// Refuses the frame whose sync code is at `syncPos`: the host resumes at the
// first header after that sync code within the bytes read, so that a damaged
// frame whose reading ran on into the next one does not take it along.
Status refuse(const FLACDecInstance *in, uint32_t syncPos, Status why, const CallOutputs &call) {
    *call.consumed = next_header(in, syncPos + 1, consumed_bytes(in), false);
    return why;
}

// The most bytes a real frame with the current header occupies: STREAMINFO's
// maximum frame size when it is set, otherwise twice a verbatim frame (no
// encoder writes a larger one) with its headers.
uint64_t largest_frame(const FLACDecInstance *in) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    if (in->progress.streamInfoValid == 1 && in->streamInfo.maxFrameSize != 0) return in->streamInfo.maxFrameSize;
    // Each subframe: its header byte and samples one bit wider (a side channel).
    const uint64_t bits = uint64_t{fi.channels} * (8 + uint64_t{fi.blockSize} * (fi.bitsPerSample + 1));
    return 2 * ((bits + 7) / 8) + kMaxFrameHeaderBytes + 2;
}

// The input ran out inside the frame at `syncPos`. It is cut (the host is to
// call again with more) unless the input held more after its start than such
// a frame can occupy, or another whole header lies after its sync code: then
// the frame is damaged and refused, and the search goes on past it.
Status ran_out(const FLACDecInstance *in, uint32_t syncPos, const CallOutputs &call) {
    const uint32_t size = in->input.totalBytes;
    if (size - syncPos > largest_frame(in) || next_header(in, syncPos + 1, size, true) != size)
        return refuse(in, syncPos, Status::corrupt_frame, call);
    *call.consumed = 0;
    return Status::cut;
}

// A header that did not pass. One that the input ends inside is a cut frame:
// nothing of it counts as consumed.
Status header_refused(const FLACDecInstance *in, uint32_t syncPos, const CallOutputs &call) {
    if (in->input.exhausted) return Status::cut;
    return refuse(in, syncPos, Status::corrupt_frame, call);
}

// Room for this frame, checked before any subframe so that the same input
// can be passed again with more: nothing is written and nothing consumed. The
// room it needed is kept for FLACDec_GetOutputBuffSize.
Status output_fits(FLACDecInstance *in, const CallOutputs &call) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    const uint32_t need = frame_room(in, fi.channels, fi.blockSize, fi.bitsPerSample);
    if (*call.outputSize >= need) return Status::ok;
    if (need > in->refusedRoom) in->refusedRoom = need;
    *call.outputSize = 0;
    return Status::output_too_small;
}

// The subframes: ok when they decoded, else the frame's refusal or cut.
template <class R>
Status read_subframes(R &r, FLACDecInstance *in, uint32_t syncPos, const CallOutputs &call) {
    const Status st = decode_channels(r, in);
    if (st == Status::ok) return st;
    r.sync();
    if (st == Status::cut) return ran_out(in, syncPos, call);
    return refuse(in, syncPos, st, call);
}

// The zero padding to the byte boundary and the CRC-16 footer: ok, cut, or
// corrupt_frame for a frame that is damaged. Non-zero padding is noted in
// paddingNotZero while the frame is still delivered; a CRC-16 that does not
// match is recorded for the host.
template <class R>
Status read_footer(R &r, FLACDecInstance *in, uint32_t syncPos, bool &paddingNotZero) {
    auto &bs = r.state();
    const uint32_t padBits = bits_to_byte_boundary(bs);
    if (padBits != 0 && r.frame_bits(padBits) != 0) paddingNotZero = true;
    byte_align(bs);
    // Taken before the footer read, which may move the sums on.
    const uint32_t computedCrc = crc16_so_far(bs);
    const uint32_t footer = r.frame_bits(16);
    r.sync();
    if (in->input.exhausted) return Status::cut;
    const bool crcOk = footer == computedCrc;
    // A frame that fails its CRC-16 and whose reading ran over another whole
    // header is damaged: delivering it would hide the frame it ran into.
    if (!crcOk && next_header(in, syncPos + 1, consumed_bytes(in), true) != consumed_bytes(in))
        return Status::corrupt_frame;
    in->delivered.frameCrcStatus = crcOk ? FLACDEC_FRAME_CRC_OK : FLACDEC_FRAME_CRC_MISMATCH;
    return Status::ok;
}

// Planar output of a frame that decoded whole, in containers of Sample: the
// host's buffer holds nothing of a frame that is refused. Every subframe has
// left its block at the start of its channel buffer.
template <class Sample>
FLACDEC_INLINE void copy_planes(FLACDecInstance *in, uint8_t *output) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    const FLACDecChannelState &ch = in->ch;
    uint8_t *const *out = in->delivered.outputChannel;
    const uint32_t n = ch.subframeSamples;
    for (uint32_t c = 0; c < fi.channels; ++c) in->delivered.outputChannel[c] = output + c * n * sizeof(Sample);
    const uint32_t shift = scale_shift<Sample>(fi.bitsPerSample);
    // Independent 16-bit pairs go through the pair's loop too: one pass
    // narrows both channels.
    if (fi.channels == 2 && (sizeof(Sample) == 2 || fi.channelAssignment != kIndependent)) {
        copy_stereo<Sample>(out[0], out[1], ch.channelBuffer[0], ch.channelBuffer[1], n, fi.channelAssignment, shift);
        return;
    }
    for (uint32_t c = 0; c < fi.channels; ++c) copy_channel<Sample>(out[c], ch.channelBuffer[c], n, shift);
}

// Interleaved output of a frame that decoded whole: the same values as the
// planar copy, at index i x channels + c. A mono frame is the same either way.
template <class Sample>
FLACDEC_INLINE void copy_interleaved(FLACDecInstance *in, uint8_t *output) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    const FLACDecChannelState &ch = in->ch;
    const uint32_t n = ch.subframeSamples;
    const uint32_t shift = scale_shift<Sample>(fi.bitsPerSample);
    if (fi.channels == 2) {
        interleave_stereo<Sample>(output, ch.channelBuffer[0], ch.channelBuffer[1], n, fi.channelAssignment,
                                  shift);
        return;
    }
    if (fi.channels == 1) {
        copy_channel<Sample>(output, ch.channelBuffer[0], n, shift);
        return;
    }
    const int32_t *const *s = ch.channelBuffer;
    switch (fi.channels) {
    case 3: interleave_all<Sample, 3>(output, s, n, shift); break;
    case 4: interleave_all<Sample, 4>(output, s, n, shift); break;
    case 5: interleave_all<Sample, 5>(output, s, n, shift); break;
    case 6: interleave_all<Sample, 6>(output, s, n, shift); break;
    case 7: interleave_all<Sample, 7>(output, s, n, shift); break;
    default: interleave_all<Sample, 8>(output, s, n, shift); break;  // a frame has at most 8
    }
}

FLACDEC_INLINE void copy_out_body(FLACDecInstance *in, uint8_t *output, uint32_t w) {
    const bool interleaved = in->outputLayout == FLACDEC_LAYOUT_INTERLEAVED;
    if (w == 4) {
        if (interleaved) {
            copy_interleaved<uint32_t>(in, output);
        } else {
            copy_planes<uint32_t>(in, output);
        }
    } else if (in->frameInfo.bitsPerSample >= 17) {
        if (interleaved) {
            copy_interleaved<NarrowedSample>(in, output);
        } else {
            copy_planes<NarrowedSample>(in, output);
        }
    } else if (interleaved) {
        copy_interleaved<uint16_t>(in, output);
    } else {
        copy_planes<uint16_t>(in, output);
    }
}

#if defined(FLACDEC_HAVE_ISA_CLONES)
// Built for wider vectors too, where the copies narrow eight samples at a
// time.
FLACDEC_V3 void copy_out_v3(FLACDecInstance *in, uint8_t *output, uint32_t w) { copy_out_body(in, output, w); }
#endif

void copy_out(FLACDecInstance *in, uint8_t *output, uint32_t w) {
#if defined(FLACDEC_HAVE_ISA_CLONES)
    if (kCpuKernels.x86v3) return copy_out_v3(in, output, w);
#endif
    copy_out_body(in, output, w);
}

// The frame's place in the stream, from its header's coded number, what the
// stream says and what the frames before it showed.
void record_first_sample(FLACDecInstance *in) {
    const FLACDecFrameInfo &fi = in->frameInfo;
    FLACDecDeliveredFrame &d = in->delivered;
    FLACDecStreamProgress &progress = in->progress;
    const StreamNumbering s = stream_numbering(in, progress.streamInfoValid == 1);
    const PreviousFrame previous{d.codedNumber, d.nextSample};
    const FramePosition p = frame_position(s, fi.variableBlocking != 0, fi.codedNumber, fi.blockSize,
                                           d.hasFirstSample ? &previous : nullptr);
    if (!fi.variableBlocking) {
        if (p.sampleNumber && !p.bySizeAlone) progress.samplesNumbered = 1;
        // Only a frame number goes up by one: a sample number goes up by a
        // block of at least 16.
        if (!p.sampleNumber && d.hasFirstSample && fi.codedNumber == d.codedNumber + 1) progress.framesNumbered = 1;
        if (fi.codedNumber == 0 && progress.firstFrameBlock == 0) progress.firstFrameBlock = fi.blockSize;
    }
    d.firstSample = p.firstSample;
    d.codedNumber = fi.codedNumber;
    d.nextSample = p.firstSample + fi.blockSize;
    d.hasFirstSample = 1;
}

// Hands the decoded frame to the host: samples, consumed bytes, output size.
Status deliver(FLACDecInstance *in, const CallOutputs &call) {
    record_first_sample(in);
    const uint32_t w = written_width(in, in->frameInfo.bitsPerSample);
    const uint32_t n = in->ch.subframeSamples;
    copy_out(in, call.output, w);
    *call.samples = n;
    *call.consumed = consumed_bytes(in);
    *call.outputSize = n * in->frameInfo.channels * w;
    return Status::ok;
}

// One frame from sync code to footer on one reader, committed to the
// instance before anything that looks at the instance's reader state.
template <class R>
Status decode_frame_with(R &r, FLACDecInstance *in, CallOutputs &call) {
    if (const Status st = search_frame_sync(r, in->frameInfo); st != Status::ok) {
        r.sync();
        *call.consumed = unsynced_bytes(in);
        return st;
    }
    in->progress.firstFrameSeen = 1;
    // Both sync bytes have just been read whole.
    const uint32_t syncPos = bytes_used(r.state(), in) - 2;
    *call.samples = 0;
    // A header that the input ends inside is judged on bytes that are not
    // the stream's: it is a cut, and the record keeps the frame before it,
    // so that the call with more input finds the instance as it was.
    if (const Status st = decode_frame_header<R, true>(r, in); st != Status::ok) {
        r.sync();
        // A sound frame too large for the instance is left where it is, for
        // a host that goes on with a larger one.
        if (st == Status::instance_too_small) return st;
        return header_refused(in, syncPos, call);
    }
    if (const Status st = output_fits(in, call); st != Status::ok) {
        r.sync();
        return st;
    }
    if (const Status st = read_subframes(r, in, syncPos, call); st != Status::ok) return st;
    const Status footer = read_footer(r, in, syncPos, call.paddingNotZero);
    if (footer == Status::cut) return ran_out(in, syncPos, call);
    if (footer != Status::ok) return refuse(in, syncPos, footer, call);
    return deliver(in, call);
}

// The whole frame on the inline reader when the slots hold the library's
// own readers, through the slots otherwise.
Status decode_frame(FLACDecInstance *in, const uint8_t *input, uint32_t inputSize, CallOutputs &call,
                    const void *externalStreamInfo) {
    if (!in->progress.metadataDone && !in->progress.firstFrameSeen) {
        const Status st = set_up_stream(in, input, inputSize, externalStreamInfo, &call.metadataDamaged);
        if (st != Status::ok) return st;
    }
    if (slots_are_native()) {
        DirectReader r(in);
        return decode_frame_with(r, in, call);
    }
    SlotReader r(in);
    return decode_frame_with(r, in, call);
}

// The one place where a decode's status becomes FLACDec_DecodeFrame's result
// and error word. A missing sync code is the one outcome with a result of
// its own, FLACDEC_RESULT_NO_SYNC, beside FLACDEC_ERR_END_OF_DATA; a frame
// delivered with non-zero padding keeps result 0 and reports
// FLACDEC_ERR_CORRUPT_FRAME; the first frame after damaged metadata reports
// FLACDEC_ERR_METADATA_DAMAGED unless it has damage of its own to report.
uint32_t frame_result(Status st, const CallOutputs &call, uint32_t *error) {
    if (st == Status::ok) {
        *error = call.paddingNotZero    ? FLACDEC_ERR_CORRUPT_FRAME
                 : call.metadataDamaged ? FLACDEC_ERR_METADATA_DAMAGED
                                        : FLACDEC_SUCCESS;
        return 0;
    }
    *error = error_code(st);
    return st == Status::end_of_data ? FLACDEC_RESULT_NO_SYNC : 1;
}

}  // namespace

extern "C" {

uint32_t FLACDec_DecodeFrame(FLACDecInstance *in, const uint8_t *input, uint32_t inputSize, uint32_t *consumed,
                             uint8_t *output, uint32_t *outputSize, uint32_t *samples, uint32_t *error,
                             const void *externalStreamInfo) {
    if (!error) return 1;
    if (!consumed || !output || !outputSize || !samples) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    // A host sees only the result through the wrapper: never leave it a stale
    // consumed count from an earlier call.
    *consumed = 0;
    if (FLACDec_InitBitStream(in, input, inputSize, error) != 0) return 1;
    const bool readsStreamHeader = !in->progress.metadataDone && !in->progress.firstFrameSeen && !externalStreamInfo;
    CallOutputs call{consumed, output, outputSize, samples};
    const Status st = decode_frame(in, input, inputSize, call, externalStreamInfo);
    // A first call that consumed nothing (its first frame was cut, or the
    // output was too small) is retried from the same byte, the marker: the
    // stream header is then read again instead of searched for frames.
    if (readsStreamHeader && *consumed == 0) in->progress.firstFrameSeen = 0;
    return frame_result(st, call, error);
}
uint32_t FLACDec_GetFrameCrcStatus(const FLACDecInstance *in) {
    if (!in) return FLACDEC_FRAME_CRC_NONE;
    return in->delivered.frameCrcStatus;
}

uint32_t FLACDec_GetFrameFirstSample(const FLACDecInstance *in, uint64_t *sample) {
    if (!in || !sample || !in->delivered.hasFirstSample) return 1;
    *sample = in->delivered.firstSample;
    return 0;
}

}  // extern "C"
