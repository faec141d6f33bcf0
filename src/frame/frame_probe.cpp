// SPDX-License-Identifier: BSD-3-Clause
// The frame probe: the first frame header in a buffer taken anywhere in a
// stream that the stream's own information accepts, found without decoding.
#include "flacdec.h"
#include "frame/first_sample.h"
#include "frame/frame_header_parse.h"
#include "frame/frame_probe.h"
#include "instance/instance.h"

using namespace flacdec;

namespace {

enum class Candidate { Frame, Rejected, Cut };

// The header at p, checked on its own and against the stream. The block size
// is not held against STREAMINFO's maximum: the decoder takes frames of any
// size, and so does the probe.
Candidate check(const FLACDecStreamInfo &si, const StreamNumbering &numbering, const uint8_t *p, uint32_t size,
                FLACDecFrameLocation *f) {
    ParsedFrameHeader h;
    const Status st = parse_frame_header_bytes(p, size, &si, &h);
    if (st == Status::cut) return Candidate::Cut;
    if (st != Status::ok) return Candidate::Rejected;
    if (si.sampleRate != 0 && h.sampleRate != si.sampleRate) return Candidate::Rejected;
    if (si.channels != 0 && h.channels != si.channels) return Candidate::Rejected;
    const uint64_t first =
        frame_position(numbering, h.variableBlocking != 0, h.codedNumber, h.blockSize, nullptr).firstSample;
    if (si.totalSamples != 0 && first >= si.totalSamples) return Candidate::Rejected;
    f->firstSample = first;
    f->samples = h.blockSize;
    f->headerBytes = h.length;
    return Candidate::Frame;
}

}  // namespace

namespace flacdec {

bool probe_frame(const FLACDecInstance *in, const uint8_t *input, uint32_t size, FLACDecFrameLocation &frame) {
    const FLACDecStreamInfo &si = in->streamInfo;
    const StreamNumbering numbering = stream_numbering(in, true);
    // Where a header cut by the buffer's end may begin: the first such
    // candidate, or where no complete header can fit any more.
    uint32_t resume = size > kMaxFrameHeaderBytes ? size - kMaxFrameHeaderBytes + 1 : 0;
    for (uint32_t i = 0; i + 1 < size; ++i) {
        if (!sync_code_at(input + i)) continue;
        switch (check(si, numbering, input + i, size - i, &frame)) {
        case Candidate::Frame:
            frame.offset = i;
            return true;
        case Candidate::Cut:
            if (i < resume) resume = i;
            break;
        case Candidate::Rejected: break;
        }
    }
    frame.offset = resume;
    return false;
}

}  // namespace flacdec

extern "C" uint32_t FLACDec_ProbeFrame(const FLACDecInstance *in, const uint8_t *input, uint32_t size,
                                       FLACDecFrameLocation *frame, uint32_t *error) {
    if (!error) return 1;
    if (!in || !frame) {
        *error = FLACDEC_ERR_NULL_POINTER;
        return 1;
    }
    if (!input) {
        *error = FLACDEC_ERR_NO_INPUT;
        return 1;
    }
    if (in->streamInfo.bitsPerSample == 0) {
        *error = FLACDEC_ERR_NO_STREAMINFO;
        return 1;
    }
    if (!probe_frame(in, input, size, *frame)) {
        *error = FLACDEC_ERR_END_OF_DATA;
        return 1;
    }
    *error = FLACDEC_SUCCESS;
    return 0;
}
