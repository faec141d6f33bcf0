// SPDX-License-Identifier: BSD-3-Clause
#include "decode_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_calls.h"
#include "md5_signature.h"
#include "output_stages.h"
#include "parallel_decode.h"
#include "pcm_format.h"
#include "stream_decoder.h"

namespace flacdec_cli {

namespace {

// What each decode call is given: the bytes from its position on, at most
// this many. The longest frame FLAC allows (8 channels of 65,535 verbatim
// 24-bit samples) is under 1.6 MB, so every frame fits whole. A call sees
// exactly min(window, rest of the input) on every kind of input and for
// every -j: what it decides is a function of the stream's bytes alone.
constexpr size_t kWindow = size_t{2} << 20;
// A call that found only a cut frame in its window is made again over twice
// the bytes, up to this: past it, what ends inside a "frame" is damage.
constexpr size_t kMaxFrameWindow = size_t{8} << 20;
// Decoded samples are handed on in batches of about this many bytes: large
// writes and long signature updates alone, smaller ones with -j so that the
// signature's thread starts early.
constexpr size_t kBatchAlone = size_t{1} << 20;
constexpr size_t kBatchStaged = size_t{256} << 10;
// Metadata beyond this is refused rather than held in memory.
constexpr size_t kMaxHeaderWindow = size_t{256} << 20;
constexpr uint32_t kSmallestFrame = 8;  // sync, header, CRC-8, one-byte subframe, CRC-16

bool is_stream_error(uint32_t err) {
    return err == FLACDEC_ERR_NO_STREAM_MARKER || err == FLACDEC_ERR_NO_STREAMINFO ||
           err == FLACDEC_ERR_STREAMINFO_SAMPLE_RATE || err == FLACDEC_ERR_STREAMINFO_BLOCK_SIZE ||
           err == FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE;
}

// The loop's own calls, once the stream header is known.
class OwnCalls final : public FrameCalls {
public:
    FrameCall decode(FLACDecInstance *d, uint64_t, const uint8_t *input, uint32_t size, uint8_t *pcm,
                     uint32_t capacity, uint64_t) override {
        return decode_call(d, input, size, pcm, capacity, nullptr);
    }
};

class Run {
public:
    Run(InputWindow &in, SampleSink *sink, DecodeObserver &obs, const DecodeControl &ctl)
        : in_(in), sink_(sink), obs_(obs), ctl_(ctl) {}

    DecodeReport go();

private:
    // How a step of the loop over the frames ended.
    enum class Step {
        Next,     // on to the next call
        Stopped,  // the report says why: a failure, or the header alone was asked for
        End,      // the input's end, the stream's stated length or the range's end
        Cut,      // the input ends inside a frame
    };
    bool readHeader();
    void prepareBatch();
    bool placeFirstCall();
    void startAhead();
    Step decodeFrames();
    FrameCall decodeCall(uint32_t size, bool seesEnd);
    bool widen(const FrameCall &call, bool seesEnd);
    bool endFirstCall(bool frameFollows = false);
    void judgeHeader(bool frameFollows);
    Step take(const FrameCall &call, uint32_t size, bool seesEnd);
    bool judgeEnd(bool cut);
    DecodeReport &finishOutput();
    bool startRange();
    bool takeMetadata();
    void showFirstFrames();
    StreamHeader outputHeader() const;
    bool frame(const FrameCall &call);
    bool emit(const uint8_t *pcm, uint64_t frames, const std::shared_ptr<const uint8_t> &owner);
    // The batch the next frame's samples go to: a decode call writes there.
    uint8_t *tail() { return batch_ + used_; }
    bool flush();
    bool emitSilence(uint64_t frames);
    void failure(uint64_t offset, const std::string &reason);
    bool conceal(uint64_t frames);
    uint64_t capacityOf(uint64_t bytes) const;
    uint32_t lostFrames(uint64_t gap) const;
    void closeRun(uint64_t gap);
    DecodeReport &readFailed() {
        const bool stopped = ctl_.interrupted && *ctl_.interrupted;
        return fail(stopped ? DecodeStatus::Interrupted : DecodeStatus::ReadError, in_.errorText());
    }
    // The mapped file was cut short (or its pages failed) while it was read:
    // the bytes of the calls since are not the file's.
    DecodeReport &inputLost() {
        const uint64_t now = in_.sizeNow();
        if (now >= ctl_.inputSize) return fail(DecodeStatus::ReadError, "the file's pages could not be read");
        r_.bytesRead = r_.truncatedAt = now;
        return fail(DecodeStatus::Truncated, "the file was truncated while it was read");
    }
    DecodeReport &fail(DecodeStatus s, std::string message) {
        r_.status = s;
        r_.message = std::move(message);
        return r_;
    }
    // A concealment that did not finish: a signal stopped it, or the output failed.
    DecodeReport &concealFailed() {
        return stopped_ ? fail(DecodeStatus::Interrupted, "interrupted") : fail(DecodeStatus::OutputError, "");
    }
    static Step stopWith(const DecodeReport &) { return Step::Stopped; }

    InputWindow &in_;
    SampleSink *sink_;
    DecodeObserver &obs_;
    const DecodeControl &ctl_;
    DecodeReport r_;
    std::unique_ptr<StreamDecoder> dec_;  // made once the stream header is read
    std::unique_ptr<Md5Signature> md5_;
    // Samples on their way out: batch_ holds used_ bytes (batchFrames_
    // frames), and always room for the largest frame after them.
    std::unique_ptr<uint8_t[]> ownBatch_;
    std::shared_ptr<PcmChunk> chunk_;  // with -j: the stages' buffer batch_ is
    // With -j: workers' samples on their way out where they lie, consecutive
    // frames of one buffer in one chunk. Either this or the batch holds
    // samples, never both, so that their order stays.
    std::shared_ptr<PcmChunk> ref_;
    uint8_t *batch_ = nullptr;
    size_t used_ = 0, batchLimit_ = kBatchAlone;
    uint64_t batchFrames_ = 0;
    size_t frameBytes_ = 0;  // bytes of one frame of samples in the layout
    std::vector<uint8_t> held_;  // a frame's samples while silence before them goes out
    uint64_t headerEnd_ = 0;
    uint64_t lastGoodEnd_ = 0;  // input offset after the last frame delivered intact
    bool inRun_ = false;        // failures since the last intact frame
    uint64_t runStart_ = 0;
    std::string runReason_;     // why its first call failed
    bool damage_ = false;
    bool stopped_ = false;      // a signal stopped a concealment
    bool pastEnd_ = false;      // a metadata block runs past the input's end
    bool intact_ = false;       // a frame was delivered intact
    bool behind_ = false;       // frames behind the timeline since the last one written
    // The range asked for, on the timeline of r_.samplesOut: [first_, end_);
    // end_ 0 when the stream's length is not known.
    uint64_t first_ = 0, end_ = 0;
    uint64_t written_ = 0;
    std::unique_ptr<ParallelDecoder> ahead_;
    std::unique_ptr<OutputStages> stages_;  // with -j: signature and output on threads of their own
    // Each call is given at most limit_ bytes: base_ once a call found its
    // frame, more while one found only a cut frame in its window.
    size_t base_ = 0, limit_ = 0;
    bool firstCall_ = true;  // the next call is the first: it reads the stream header
    bool apart_ = false;     // the metadata was read apart from the first frame
    OwnCalls own_;
    FrameCalls *calls_ = &own_;  // where the calls after the first come from
};

bool Run::readHeader() {
    if (!in_.fill(kWindow)) {
        readFailed();
        return false;
    }
    for (;;) {
        uint64_t needed = 0;
        uint32_t err = 0;
        // The 64-bit walk: a mapped file's chain of large PADDING blocks may
        // pass 4 GiB, and only its block headers are read.
        if (FLACDec_GetStreamHeaderSize64(in_.data(), in_.size(), &needed, &err) == 0) {
            headerEnd_ = needed;
            r_.metadataDamaged = err == FLACDEC_ERR_METADATA_DAMAGED;
            break;
        }
        if (err == FLACDEC_ERR_BUFFER) {
            // The whole input is in the window and a block runs past its end:
            // damage if frames follow the sound blocks, else a cut (decided
            // once the frames are looked for).
            if (in_.atEnd() && (headerEnd_ = metadata_end_before_cut(in_.data(), in_.size())) != 0) {
                r_.metadataDamaged = pastEnd_ = true;
                break;
            }
            if (in_.atEnd()) {
                r_.bytesRead = r_.truncatedAt = in_.bytesRead();
                fail(DecodeStatus::Truncated, "the input ends inside the metadata");
                return false;
            }
            if (needed > kMaxHeaderWindow) {
                // A mapped file is walked whatever its metadata's size; read
                // input (a pipe, or a file a 32-bit process cannot map) would
                // hold the metadata in memory.
                fail(DecodeStatus::NotFlac, ctl_.inputSize == 0
                                                ? "metadata larger than 256 MiB is not supported on a pipe"
                                                : "metadata larger than 256 MiB is not supported in a file that "
                                                  "cannot be mapped");
                return false;
            }
            // Grow geometrically: `needed` may be only the next block's header,
            // and every look walks the metadata again from its start.
            if (!in_.fill(std::min(std::max<size_t>(static_cast<size_t>(needed), 2 * in_.size()), kMaxHeaderWindow))) {
                readFailed();
                return false;
            }
            continue;
        }
        fail(DecodeStatus::NotFlac, in_.size() == 0 ? "the input is empty"
                                    : in_.atEnd()  ? "no FLAC stream marker"
                                                   : "no FLAC stream marker in the first MiB");
        return false;
    }
    r_.metadataDamageOffset = r_.metadataDamaged ? headerEnd_ : 0;
    if (!read_stream_header(in_.data(), static_cast<size_t>(headerEnd_), r_.header, r_.metadataDamaged)) {
        fail(DecodeStatus::NotFlac, "the metadata does not start with a STREAMINFO block");
        return false;
    }
    r_.headerRead = true;
    lastGoodEnd_ = headerEnd_;
    return true;
}

// The decoder reads the stream header (and the tags) from the header's
// bytes alone, then restarts with it for frames elsewhere: a range's first
// frame, or the first frame after metadata that one call cannot hold with
// it (a call takes at most 4 GiB). Such a header is given up to the first
// block that ends past 4 GiB: the decoder takes the blocks before it (the
// tags flac writes after STREAMINFO among them) and, told that these bytes
// are all there is, the rest of the chain as passed over.
bool Run::takeMetadata() {
    FLACDecInstance *d = dec_->get();
    uint64_t bytes = headerEnd_;
    if (bytes > UINT32_MAX && r_.header.blocks) {
        for (const MetadataBlock &b : *r_.header.blocks) {
            if (b.offset + 4 + b.length > UINT32_MAX) {
                bytes = b.offset;
                break;
            }
        }
    }
    uint32_t used = 0, outSize = kOutputCapacity, samples = 0, err = 0;
    FLACDec_SetEndOfStream(d, 1);  // these bytes hold all the metadata there is: damage ends it
    FLACDec_DecodeFrame(d, in_.data(), static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)), &used, tail(),
                        &outSize, &samples, &err, nullptr);
    FLACDec_SetEndOfStream(d, 0);
    FLACDec_GetMetaData(d, &r_.tags);
    if (FLACDec_Reposition(d, &err) != 0) {
        fail(DecodeStatus::NotFlac, FLACDec_ErrorString(err));
        return false;
    }
    return true;
}

// Decodes and drops the stream's first frames, then restarts the decoder:
// what they show of the stream's numbering (fixed-size frames numbered by
// frame, or by sample as early encoders did) stays with it, and places the
// frames met later on their own. A frame far into a stream that states no
// total is otherwise placed by the size of its number alone, wrongly for a
// stream numbered by frame past 2^28 samples.
void Run::showFirstFrames() {
    FLACDecInstance *d = dec_->get();
    uint64_t at = headerEnd_;
    // Two in a row tell; a few calls more step over damage, no further.
    for (unsigned calls = 0, frames = 0; calls < 8 && frames < 3 && at < in_.size(); ++calls) {
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(in_.size() - at, UINT32_MAX));
        uint32_t used = 0, outSize = kOutputCapacity, samples = 0, err = 0;
        const uint32_t r =
            FLACDec_DecodeFrame(d, in_.data() + at, size, &used, tail(), &outSize, &samples, &err, nullptr);
        if (used == 0 || used > size) break;
        if (r == 0) ++frames;
        at += used;
    }
    uint32_t err = 0;
    FLACDec_Reposition(d, &err);
}

// --skip/--until: the range on the stream's timeline; on a regular file the
// input moves to the frame that holds the range's first sample (found
// through the seek table, then by bisection) and the decoder restarts there.
bool Run::startRange() {
    std::string why;
    uint64_t first = 0, end = 0;
    if (!resolve_range(ctl_.skip, ctl_.until, r_.header, &first, &end, why)) {
        fail(DecodeStatus::BadRange, why);
        return false;
    }
    obs_.range(first, end, r_.header.sampleRate);
    r_.ranged = true;
    first_ = r_.rangeFirst = first;
    end_ = end;
    if (first == 0 || ctl_.inputSize == 0 || ctl_.headerOnly) return true;  // decoded from the start
    if (!takeMetadata()) return false;
    showFirstFrames();
    RangeStart start;
    if (!locate_sample(in_.fd(), ctl_.inputSize, in_.data(), headerEnd_, r_.header.maxFrameSize,
                       dec_->get(), first, start, why)) {
        fail(DecodeStatus::BadRange, why);
        return false;
    }
    // No frame found at or before the range's start (the first frames are
    // damaged): decode from the first frame's place, as the whole decode
    // does, so that the range gets its concealed slice.
    if (start.firstSample > first) {
        start.offset = headerEnd_;
        start.firstSample = 0;
        start.viaSeekTable = false;
    }
    if (!in_.reposition(start.offset)) {
        fail(DecodeStatus::ReadError, in_.errorText());
        return false;
    }
    r_.seekedViaTable = start.viaSeekTable;
    r_.samplesOut = start.firstSample;
    lastGoodEnd_ = start.offset;
    if (sink_ && !sink_->begin(outputHeader())) {
        fail(DecodeStatus::OutputError, "");
        return false;
    }
    return true;
}

// The header the output is opened with: a range's length, not the stream's.
StreamHeader Run::outputHeader() const {
    StreamHeader h = r_.header;
    if (r_.ranged) h.totalSamples = end_ > first_ ? end_ - first_ : 0;
    return h;
}

// The part of `frames` samples at the timeline's position that the range
// keeps: [*skip, *skip + *keep).
void clip(uint64_t at, uint64_t frames, uint64_t first, uint64_t end, uint64_t *skip, uint64_t *keep) {
    const uint64_t from = std::max(at, first);
    const uint64_t to = end != 0 ? std::min(at + frames, end) : at + frames;
    *skip = from - at;
    *keep = to > from ? to - from : 0;
}

bool Run::flush() {
    if (ref_) {
        const bool ok = stages_->push(std::move(ref_));
        ref_.reset();
        if (!ok) return false;
    }
    if (used_ == 0) return true;
    if (stages_) {
        chunk_->bytes = used_;
        chunk_->frames = batchFrames_;
        const bool ok = stages_->push(std::move(chunk_));
        chunk_ = stages_->acquire();
        batch_ = chunk_->data;
        used_ = 0;
        batchFrames_ = 0;
        return ok;
    }
    if (sink_ && !sink_->samples(batch_, static_cast<size_t>(batchFrames_))) return false;
    md5_->addPcm(batch_, static_cast<size_t>(batchFrames_ * r_.header.channels));
    used_ = 0;
    batchFrames_ = 0;
    return true;
}

// `pcm` holds `frames` frames in the layout: at tail() when the loop's own
// call decoded them, elsewhere when a worker did (in owner's buffer).
bool Run::emit(const uint8_t *pcm, uint64_t frames, const std::shared_ptr<const uint8_t> &owner) {
    uint64_t skip = 0, keep = 0;
    clip(r_.samplesOut, frames, first_, end_, &skip, &keep);
    if (keep && stages_ && owner) {
        const size_t bytes = static_cast<size_t>(keep) * frameBytes_;
        uint8_t *from = const_cast<uint8_t *>(pcm) + static_cast<size_t>(skip) * frameBytes_;
        if (!ref_ || ref_->owner != owner || ref_->data + ref_->bytes != from) {
            if (!flush()) return false;
            ref_ = std::make_shared<PcmChunk>();
            ref_->owner = owner;
            ref_->data = from;
        }
        ref_->bytes += bytes;
        ref_->frames += keep;
        if (ref_->bytes >= batchLimit_ && !flush()) return false;
    } else if (keep) {
        if (ref_ && !flush()) return false;
        const size_t bytes = static_cast<size_t>(keep) * frameBytes_;
        const uint8_t *from = pcm + static_cast<size_t>(skip) * frameBytes_;
        if (from != tail()) std::memmove(tail(), from, bytes);
        used_ += bytes;
        batchFrames_ += keep;
        if (used_ >= batchLimit_ && !flush()) return false;
    }
    written_ += keep;
    r_.samplesOut += frames;
    return true;
}

bool Run::emitSilence(uint64_t frames) {
    uint64_t skip = 0, keep = 0;
    clip(r_.samplesOut, frames, first_, end_, &skip, &keep);
    if (keep) {
        if (!flush()) return false;
        if (stages_) {
            if (!stages_->silence(keep)) return false;
        } else {
            if (sink_ && !sink_->silence(keep)) return false;
            md5_->addSilence(static_cast<size_t>(keep * r_.header.channels));
        }
    }
    written_ += keep;
    r_.samplesOut += frames;
    return true;
}

// Silence for lost frames, within what the stream's length allows; written
// in pieces, so that a signal stops a long gap at once.
bool Run::conceal(uint64_t frames) {
    if (frames == 0) return true;
    obs_.concealed(r_.samplesOut, frames);
    constexpr uint64_t kPiece = 65536;
    for (uint64_t left = frames; left > 0;) {
        if (ctl_.interrupted && *ctl_.interrupted) {
            stopped_ = true;
            return false;
        }
        const uint64_t n = std::min(left, kPiece);
        if (!emitSilence(n)) return false;
        r_.silenceSamples += n;
        left -= n;
    }
    return true;
}

// The most samples that `bytes` of input could have held as frames: the
// bound on concealing a gap.
uint64_t Run::capacityOf(uint64_t bytes) const {
    const StreamHeader &h = r_.header;
    const uint64_t minFrame = std::max(h.minFrameSize, kSmallestFrame);
    const uint64_t block = h.maxBlockSize ? h.maxBlockSize : 65536;
    return (bytes / minFrame) * block;
}

uint32_t Run::lostFrames(uint64_t gap) const {
    const uint64_t block = r_.header.maxBlockSize ? r_.header.maxBlockSize : 4096;
    return static_cast<uint32_t>(std::min<uint64_t>((gap + block - 1) / block, UINT32_MAX));
}

// A run of damage ends: count what it cost, and name it once, where it
// started. The calls inside one damaged frame may each have failed (false
// sync codes in its bytes): the run is what was lost, not the calls.
void Run::closeRun(uint64_t gap) {
    if (!inRun_ && gap == 0) return;
    const uint64_t at = inRun_ ? runStart_ : lastGoodEnd_;
    const uint32_t frames = std::max<uint32_t>(inRun_ ? 1 : 0, lostFrames(gap));
    obs_.damagedFrames(at, frames, inRun_ ? runReason_ : "frames lost: no frame sync found");
    if (!damage_) r_.firstDamageOffset = at;
    damage_ = true;
    r_.damagedFrames += frames;
    inRun_ = false;
}

void Run::failure(uint64_t offset, const std::string &reason) {
    if (inRun_) return;
    // The first call starts at the stream's first byte: its frame starts after the metadata.
    inRun_ = true;
    runStart_ = std::max(offset, headerEnd_);
    runReason_ = reason;
}

bool Run::frame(const FrameCall &call) {
    const uint32_t consumed = call.consumed, samples = call.samples;
    const StreamHeader &h = r_.header;
    const uint64_t offset = in_.offset();
    const uint32_t channels = call.channels, bits = call.bits;
    if (call.crcStatus != FLACDEC_FRAME_CRC_OK) {
        failure(offset, "CRC-16 mismatch");
        return true;
    }
    if (channels != h.channels || bits != h.bitsPerSample) {
        failure(offset, "frame format differs from STREAMINFO");
        return true;
    }
    const uint64_t first = call.hasFirstSample ? call.firstSample : r_.samplesOut;
    if (first < r_.samplesOut) {
        // A frame numbered behind the timeline (one written twice, or an
        // older one spliced in) holds no samples that go next: written, it
        // would shift everything after it and push the stream's last frames
        // past its stated length.
        // Warned about once per stretch: a spliced-in copy of many frames
        // is one fault, as its damage line is one.
        if (!behind_) obs_.outOfPlace(offset, first, r_.samplesOut);
        behind_ = true;
        failure(offset, "frame behind the timeline (its first sample " + std::to_string(first) +
                            ", " + std::to_string(r_.samplesOut) + " already written)");
        return true;
    }
    // Fill a gap only as wide as the skipped bytes could have held frames,
    // and never past the stream's stated length.
    uint64_t gap = 0;
    if (first > r_.samplesOut && (h.totalSamples == 0 || first + samples <= h.totalSamples)) {
        // The frame found is itself at least a smallest frame of the span.
        if (first - r_.samplesOut <= capacityOf(offset + consumed - lastGoodEnd_)) gap = first - r_.samplesOut;
    }
    if (!call.inLayout) pcm_from_decoder(const_cast<uint8_t *>(call.pcm), size_t{samples} * channels, bits);
    const uint8_t *pcm = call.pcm;
    if (gap > 0 && pcm == tail()) {
        // The silence goes out first, and hands the batch on: the frame's
        // samples must not stay in it.
        held_.assign(pcm, pcm + size_t{samples} * frameBytes_);
        pcm = held_.data();
    }
    closeRun(gap);
    if (!conceal(gap)) return false;
    if (!emit(pcm, samples, call.owner)) return false;
    lastGoodEnd_ = offset + consumed;
    intact_ = true;
    behind_ = false;
    return true;
}

// The signature, and the batch the samples gather in on their way out.
void Run::prepareBatch() {
    md5_ = std::make_unique<Md5Signature>(r_.header.bitsPerSample);
    frameBytes_ = size_t{r_.header.channels} * pcm_width(r_.header.bitsPerSample);
    // Not value-initialised: only the pages written are touched.
    ownBatch_.reset(new uint8_t[kBatchAlone + kOutputCapacity]);
    batch_ = ownBatch_.get();
}

// Where the first call starts and what it is given: the stream's start with
// the metadata, a range's first frame, or the first frame after metadata
// read apart. False when the decode ends here.
bool Run::placeFirstCall() {
    // The first call's window holds the metadata too.
    base_ = limit_ = static_cast<size_t>(headerEnd_) + kWindow;
    if (ctl_.skip.given || ctl_.until.given) {
        if (!startRange()) return false;
        firstCall_ = in_.offset() == 0;  // false once repositioned at the range's first frame
        if (!firstCall_) base_ = limit_ = kWindow;
    }
    if (firstCall_ && headerEnd_ + kMaxFrameWindow > UINT32_MAX) {
        // More metadata than one call can take with a frame after it: the
        // first call starts at the first frame, on a decoder that knows the
        // stream (and still the loop's own, as every stream's first frame).
        if (!takeMetadata()) return false;
        if (!in_.reposition(headerEnd_)) {
            fail(DecodeStatus::ReadError, in_.errorText());
            return false;
        }
        base_ = limit_ = kWindow;
        apart_ = true;
    }
    return true;
}

// -j: the calls after the first come from frames decoded ahead on threads,
// and the signature and the output take the samples on threads of their own.
void Run::startAhead() {
    ParallelSetup setup;
    setup.data = in_.mapping();
    setup.fd = in_.fd();
    setup.fileSize = ctl_.inputSize;
    setup.stream = ctl_.inputSize == 0;
    setup.header = r_.header;
    setup.from = in_.offset() != 0 ? in_.offset() : headerEnd_;
    setup.threads = ctl_.jobs;
    ahead_ = std::make_unique<ParallelDecoder>(setup);
    calls_ = ahead_.get();
    stages_ = std::make_unique<OutputStages>(sink_, r_.header.bitsPerSample, r_.header.channels,
                                             kBatchStaged + kOutputCapacity);
    chunk_ = stages_->acquire();
    batch_ = chunk_->data;
    batchLimit_ = kBatchStaged;
    ownBatch_.reset();
}

// The loop over the input: one decode call a step, each given the bytes
// from the input's position on.
Run::Step Run::decodeFrames() {
    const bool stream = ctl_.inputSize == 0;  // a pipe: the workers' bytes come from the window
    for (;;) {
        if (ctl_.interrupted && *ctl_.interrupted)
            return stopWith(fail(DecodeStatus::Interrupted, "interrupted"));
        if (!in_.fill(ahead_ && stream ? std::max(limit_, ahead_->readAhead()) : limit_))
            return stopWith(readFailed());
        if (in_.size() == 0) return Step::End;
        if (ahead_ && stream) ahead_->feed(in_.offset(), in_.data(), in_.size(), in_.atEnd());
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>({in_.size(), limit_, UINT32_MAX}));
        // The call sees the input's last byte: no more input can change what it says.
        const bool seesEnd = in_.atEnd() && size == in_.size();
        const FrameCall call = decodeCall(size, seesEnd);
        if (in_.lost()) return stopWith(inputLost());
        if (StreamDecoder::refused(call.result, call.consumed, call.error)) {
            // More than STREAMINFO said: the same byte again on a decoder for any stream.
            if (!dec_->grow(!firstCall_))
                return stopWith(fail(DecodeStatus::ReadError, "cannot allocate the decoder"));
            continue;
        }
        if (call.result == 1 && call.consumed == 0 && firstCall_ && is_stream_error(call.error))
            return stopWith(fail(DecodeStatus::NotFlac, FLACDec_ErrorString(call.error)));
        if (widen(call, seesEnd)) continue;
        if (firstCall_ && !endFirstCall(call.result == 0 && call.consumed > 0 && call.consumed <= size &&
                                        call.crcStatus == FLACDEC_FRAME_CRC_OK))
            return Step::Stopped;
        if (const Step step = take(call, size, seesEnd); step != Step::Next) return step;
        limit_ = base_;
        if (!ahead_) in_.shrink(2 * kWindow);
        obs_.progress(r_.samplesOut, in_.offset());
    }
}

// The first call reads the stream header: always the loop's own, told
// whether its bytes reach the stream's end (then metadata past them is damage).
FrameCall Run::decodeCall(uint32_t size, bool seesEnd) {
    FLACDecInstance *d = dec_->get();
    if (!firstCall_)
        return calls_->decode(d, in_.offset(), in_.data(), size, tail(), kOutputCapacity, r_.samplesOut);
    FLACDec_SetEndOfStream(d, seesEnd || pastEnd_ ? 1 : 0);
    return decode_call(d, in_.data(), size, tail(), kOutputCapacity, nullptr);
}

// A call that found only a cut frame, or no sync, in its window is made
// again over twice the bytes (true), while more input could change it.
bool Run::widen(const FrameCall &call, bool seesEnd) {
    const bool needsMore = (call.result == 1 && call.consumed == 0 && call.error == FLACDEC_ERR_BUFFER) ||
                           (call.result == FLACDEC_RESULT_NO_SYNC && call.consumed == 0);
    const size_t most = base_ - kWindow + kMaxFrameWindow;
    if (!needsMore || seesEnd || limit_ >= most) return false;
    limit_ = std::min(most, limit_ * 2);
    // A first call that found the first frame cut has left the
    // stream's setup behind: the retry would search the metadata for
    // frames. Start the stream afresh instead.
    if (firstCall_) {
        FLACDecInstance *d = dec_->get();
        uint32_t initError = 0;
        // After metadata read apart, the stream is known: no marker search.
        if (apart_) FLACDec_Reposition(d, &initError);
        else FLACDec_Init(d, &initError);
    }
    return true;
}

// The first call is done (or the input held nothing after the metadata):
// the tags are known and the output opens. False when the decode ends here,
// with the header alone asked for or the output refused. `frameFollows`: the
// call found an intact frame after the metadata.
bool Run::endFirstCall(bool frameFollows) {
    firstCall_ = false;
    base_ = kWindow;
    FLACDec_GetMetaData(dec_->get(), &r_.tags);
    if (ctl_.headerOnly) {
        judgeHeader(frameFollows);
        return false;
    }
    if (sink_ && !sink_->begin(outputHeader())) {
        fail(DecodeStatus::OutputError, "");
        return false;
    }
    return true;
}

// The header alone was asked for: what its walk found of the metadata is
// still the stream's verdict, as the whole decode would give it. A block
// running past the input's end is damage when a frame follows the sound
// blocks, else the input is cut inside its metadata.
void Run::judgeHeader(bool frameFollows) {
    r_.bytesRead = in_.bytesRead();
    if (pastEnd_ && !frameFollows) {
        r_.metadataDamaged = false;
        r_.metadataDamageOffset = 0;
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else if (r_.metadataDamaged) {
        r_.status = DecodeStatus::Damaged;
    }
}

// What a call's outcome does: a frame goes out, a failure is counted, bytes
// with no frame in them are passed over; or the stream ends.
Run::Step Run::take(const FrameCall &call, uint32_t size, bool seesEnd) {
    const uint32_t result = call.result, consumed = call.consumed, err = call.error;
    if (result == 0 && consumed > 0 && consumed <= size) {
        if (!frame(call)) return stopWith(concealFailed());
        in_.advance(consumed);
        if (end_ != 0 && r_.samplesOut >= end_) return Step::End;  // the range is complete
        if (r_.header.totalSamples != 0 && r_.samplesOut >= r_.header.totalSamples) {
            // Every sample the stream states is out: what follows is no
            // part of it (and may never end, on a pipe).
            if (!in_.fill(1)) return stopWith(readFailed());
            r_.trailing = in_.size() > 0;
            r_.trailingBytes = in_.size();
            r_.trailingUnread = r_.trailing && !in_.atEnd();
            return Step::End;
        }
    } else if (result == 1 && consumed > 0 && consumed <= size) {
        failure(in_.offset(), FLACDec_ErrorString(err));
        in_.advance(consumed);
    } else if (result == FLACDEC_RESULT_NO_SYNC) {
        if (seesEnd) return Step::End;  // trailing bytes with no frame in them
        in_.advance(consumed > 0 && consumed <= size ? consumed : size - std::min<uint32_t>(size, 3));
    } else if (result == 1 && consumed == 0 && err == FLACDEC_ERR_BUFFER && seesEnd) {
        return Step::Cut;  // the input ends inside a frame
    } else {
        // No progress and no more input would help: step over a byte.
        failure(in_.offset(), FLACDec_ErrorString(err));
        in_.advance(1);
    }
    return Step::Next;
}

// The loop is over: samples the stream (or the range) still lacks are a cut,
// or damage concealed up to its length. False when a concealment stopped.
bool Run::judgeEnd(bool cut) {
    r_.bytesRead = in_.bytesRead();
    const uint64_t total = r_.ranged ? end_ : r_.header.totalSamples;
    const bool tail = r_.bytesRead > lastGoodEnd_;
    if (pastEnd_ && !intact_) {
        // No frame after metadata that runs past the input's end: a cut inside it.
        r_.metadataDamaged = false;
        r_.metadataDamageOffset = 0;
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else if (cut) {
        closeRun(0);
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else if (total > r_.samplesOut && (inRun_ || tail) &&
               total - r_.samplesOut <= capacityOf(r_.bytesRead - lastGoodEnd_)) {
        // Damage reaches the end: silence up to the stream's length, as far
        // as the bytes after the last good frame could have held it.
        const uint64_t gap = total - r_.samplesOut;
        closeRun(gap);
        if (!conceal(gap)) {
            concealFailed();
            return false;
        }
    } else if (total > r_.samplesOut) {
        closeRun(0);  // damage in a tail too short for the samples missing is counted, not filled
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else {
        closeRun(0);
    }
    if (r_.status == DecodeStatus::Ok && (damage_ || r_.metadataDamaged)) r_.status = DecodeStatus::Damaged;
    if (r_.ranged) r_.samplesOut = written_;
    return true;
}

// The last samples out, and the signature of them all.
DecodeReport &Run::finishOutput() {
    if (!flush()) return fail(DecodeStatus::OutputError, "");
    if (!stages_) {
        md5_->digest(r_.md5);
    } else if (!stages_->finish(r_.md5)) {
        return fail(DecodeStatus::OutputError, "");
    }
    obs_.progress(r_.samplesOut, r_.bytesRead);
    return r_;
}

DecodeReport Run::go() {
    // A regular file is read through a mapping (else through reads).
    if (ctl_.inputSize > 0) in_.map(ctl_.inputSize);
    if (!readHeader()) return in_.lost() ? inputLost() : r_;
    // Sized from the stream header's STREAMINFO.
    dec_ = std::make_unique<StreamDecoder>(r_.header, false);
    if (!dec_->ok()) return fail(DecodeStatus::ReadError, "cannot allocate the decoder");
    prepareBatch();
    if (!placeFirstCall()) return r_;
    if (ctl_.jobs > 1 && !ctl_.headerOnly) startAhead();
    const Step end = decodeFrames();
    if (end == Step::Stopped) return r_;
    if (firstCall_ && !endFirstCall()) return r_;  // nothing at all after the metadata
    if (ahead_) r_.callsAhead = ahead_->callsServed();
    calls_ = &own_;
    ahead_.reset();
    if (in_.lost()) return inputLost();
    if (!judgeEnd(end == Step::Cut)) return r_;
    return finishOutput();
}

}  // namespace

DecodeReport decode_stream(InputWindow &input, SampleSink *sink, DecodeObserver &observer,
                           const DecodeControl &control) {
    Run run(input, sink, observer, control);
    return run.go();
}

}  // namespace flacdec_cli
