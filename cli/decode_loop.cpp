// SPDX-License-Identifier: BSD-3-Clause
#include "decode_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "md5_signature.h"

namespace flacdec_cli {

namespace {

constexpr size_t kWindow = size_t{1} << 20;
// The longest frame FLAC allows (8 channels of 65,535 verbatim 24-bit
// samples) is under 1.6 MB: a window this large that still ends inside a
// "frame" holds damage, not a frame.
constexpr size_t kMaxFrameWindow = size_t{4} << 20;
// Metadata beyond this is refused rather than held in memory.
constexpr size_t kMaxHeaderWindow = size_t{256} << 20;
constexpr uint32_t kOutputCapacity = 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;
constexpr uint32_t kSmallestFrame = 8;  // sync, header, CRC-8, one-byte subframe, CRC-16

struct Freer {
    void operator()(void *p) const { std::free(p); }
};

struct Decoder {
    std::unique_ptr<FLACDecInstance, Freer> instance;
    bool ok() const { return instance != nullptr; }
    Decoder() {
        uint32_t size = 0, err = 0;
        if (FLACDec_GetInstanceSize(&size, &err) != 0) return;
        instance.reset(static_cast<FLACDecInstance *>(std::malloc(size)));
        if (instance && (FLACDec_Create(instance.get(), &err) != 0 || FLACDec_Init(instance.get(), &err) != 0))
            instance.reset();
    }
    ~Decoder() {
        if (instance) FLACDec_Close(instance.get());
    }
};

bool is_stream_error(uint32_t err) {
    return err == FLACDEC_ERR_NO_STREAM_MARKER || err == FLACDEC_ERR_NO_STREAMINFO ||
           err == FLACDEC_ERR_STREAMINFO_SAMPLE_RATE || err == FLACDEC_ERR_STREAMINFO_BLOCK_SIZE ||
           err == FLACDEC_ERR_STREAMINFO_BITS_PER_SAMPLE;
}

uint32_t window_size(const InputWindow &w) {
    return static_cast<uint32_t>(std::min<size_t>(w.size(), UINT32_MAX));
}

class Run {
public:
    Run(InputWindow &in, SampleSink *sink, DecodeObserver &obs, const DecodeControl &ctl)
        : in_(in), sink_(sink), obs_(obs), ctl_(ctl), pcm_(kOutputCapacity) {}

    DecodeReport go();

private:
    bool readHeader();
    bool frame(uint32_t consumed, uint32_t samples);
    void failure(uint64_t offset, const std::string &reason);
    bool conceal(uint64_t frames);
    uint32_t lostFrames(uint64_t gap) const;
    void closeRun(uint64_t gap);
    DecodeReport &readFailed() {
        const bool stopped = ctl_.interrupted && *ctl_.interrupted;
        return fail(stopped ? DecodeStatus::Interrupted : DecodeStatus::ReadError, in_.errorText());
    }
    DecodeReport &fail(DecodeStatus s, std::string message) {
        r_.status = s;
        r_.message = std::move(message);
        return r_;
    }

    InputWindow &in_;
    SampleSink *sink_;
    DecodeObserver &obs_;
    const DecodeControl &ctl_;
    DecodeReport r_;
    Decoder dec_;
    std::vector<uint8_t> pcm_;
    std::vector<int32_t> interleaved_;
    std::unique_ptr<Md5Signature> md5_;
    uint64_t headerEnd_ = 0;
    uint64_t lastGoodEnd_ = 0;  // input offset after the last frame delivered intact
    bool inRun_ = false;        // failures since the last intact frame
    uint64_t runStart_ = 0;
    bool damage_ = false;
};

bool Run::readHeader() {
    if (!in_.fill(kWindow)) {
        readFailed();
        return false;
    }
    for (;;) {
        uint32_t needed = 0, err = 0;
        if (FLACDec_GetStreamHeaderSize(in_.data(), window_size(in_), &needed, &err) == 0) {
            headerEnd_ = needed;
            break;
        }
        if (err == FLACDEC_ERR_BUFFER) {
            if (in_.atEnd()) {
                r_.bytesRead = r_.truncatedAt = in_.bytesRead();
                fail(DecodeStatus::Truncated, "the input ends inside the metadata");
                return false;
            }
            if (needed > kMaxHeaderWindow) {
                fail(DecodeStatus::NotFlac, "metadata larger than 256 MiB is not supported");
                return false;
            }
            if (!in_.fill(needed)) {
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
    if (!read_stream_header(in_.data(), static_cast<size_t>(headerEnd_), r_.header)) {
        fail(DecodeStatus::NotFlac, "the metadata does not start with a STREAMINFO block");
        return false;
    }
    r_.headerRead = true;
    lastGoodEnd_ = headerEnd_;
    return true;
}

// Silence for lost frames, within what the stream's length allows.
bool Run::conceal(uint64_t frames) {
    if (frames == 0) return true;
    obs_.concealed(r_.samplesOut, frames);
    if (sink_ && !sink_->silence(frames)) return false;
    md5_->addSilence(frames * r_.header.channels);
    r_.samplesOut += frames;
    r_.silenceSamples += frames;
    return true;
}

uint32_t Run::lostFrames(uint64_t gap) const {
    const uint64_t block = r_.header.maxBlockSize ? r_.header.maxBlockSize : 4096;
    return static_cast<uint32_t>(std::min<uint64_t>((gap + block - 1) / block, UINT32_MAX));
}

// A run of damage ends: count what it cost.
void Run::closeRun(uint64_t gap) {
    if (!inRun_ && gap == 0) return;
    if (!inRun_) obs_.damagedFrame(lastGoodEnd_, "frames lost: no frame sync found");
    if (!damage_) r_.firstDamageOffset = inRun_ ? runStart_ : lastGoodEnd_;
    damage_ = true;
    r_.damagedFrames += std::max<uint32_t>(inRun_ ? 1 : 0, lostFrames(gap));
    inRun_ = false;
}

void Run::failure(uint64_t offset, const std::string &reason) {
    obs_.damagedFrame(offset, reason);
    if (!inRun_) {
        inRun_ = true;
        runStart_ = offset;
    }
}

bool Run::frame(uint32_t consumed, uint32_t samples) {
    FLACDecInstance *d = dec_.instance.get();
    const StreamHeader &h = r_.header;
    const uint64_t offset = in_.offset();
    const uint32_t channels = FLACDec_GetNumChannels(d), bits = FLACDec_GetSampleSize(d);
    if (FLACDec_GetFrameCrcStatus(d) != FLACDEC_FRAME_CRC_OK) {
        failure(offset, "CRC-16 mismatch");
        return true;
    }
    if (channels != h.channels || bits != h.bitsPerSample) {
        failure(offset, "frame format differs from STREAMINFO");
        return true;
    }
    uint64_t first = 0;
    if (FLACDec_GetFrameFirstSample(d, &first) != 0) first = r_.samplesOut;
    // Fill a gap only as wide as the skipped bytes could have held frames,
    // and never past the stream's stated length.
    uint64_t gap = 0;
    if (first > r_.samplesOut && (h.totalSamples == 0 || first + samples <= h.totalSamples)) {
        const uint64_t span = offset + consumed - lastGoodEnd_;
        const uint64_t minFrame = std::max(h.minFrameSize, kSmallestFrame);
        const uint64_t block = h.maxBlockSize ? h.maxBlockSize : 65536;
        // The frame found is itself at least minFrame bytes of the span.
        if (first - r_.samplesOut <= (span / minFrame) * block) gap = first - r_.samplesOut;
    }
    closeRun(gap);
    if (!conceal(gap)) return false;

    const unsigned width = bits <= 16 ? 2 : 4;
    const unsigned shift = width == 2 ? 16 - bits : (8 - bits % 8) % 8;
    interleaved_.resize(size_t{samples} * channels);
    for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t *plane = pcm_.data() + size_t{c} * samples * width;
        for (uint32_t i = 0; i < samples; ++i) {
            int32_t v;
            if (width == 2) {
                int16_t s;
                std::memcpy(&s, plane + size_t{i} * 2, 2);
                v = s;
            } else {
                std::memcpy(&v, plane + size_t{i} * 4, 4);
            }
            interleaved_[size_t{i} * channels + c] = v >> shift;
        }
    }
    if (sink_ && !sink_->samples(interleaved_.data(), samples)) return false;
    md5_->add(interleaved_.data(), interleaved_.size());
    r_.samplesOut += samples;
    lastGoodEnd_ = offset + consumed;
    return true;
}

DecodeReport Run::go() {
    if (!dec_.ok()) return fail(DecodeStatus::ReadError, "cannot allocate the decoder");
    if (!readHeader()) return r_;
    md5_ = std::make_unique<Md5Signature>(r_.header.bitsPerSample);
    FLACDecInstance *d = dec_.instance.get();
    // The first window holds the metadata and, when STREAMINFO says how
    // large frames get, the whole first frame.
    size_t want = static_cast<size_t>(headerEnd_) +
                  std::max<size_t>(kWindow, std::min<size_t>(r_.header.maxFrameSize, kMaxFrameWindow) + 64);
    bool first = true, cut = false;
    for (;;) {
        if (ctl_.interrupted && *ctl_.interrupted) return fail(DecodeStatus::Interrupted, "interrupted");
        if (!in_.fill(want)) return readFailed();
        if (in_.size() == 0) break;
        const uint32_t size = window_size(in_);
        uint32_t consumed = 0, outSize = kOutputCapacity, samples = 0, err = 0;
        const uint32_t result =
            FLACDec_DecodeFrame(d, in_.data(), size, &consumed, pcm_.data(), &outSize, &samples, &err, nullptr);
        if (result == 1 && consumed == 0 && first && is_stream_error(err))
            return fail(DecodeStatus::NotFlac, FLACDec_ErrorString(err));
        const bool needsMore = (result == 1 && consumed == 0 && err == FLACDEC_ERR_BUFFER) ||
                               (result == FLACDEC_RESULT_NO_SYNC && consumed == 0);
        const size_t limit = first ? static_cast<size_t>(headerEnd_) + kMaxFrameWindow : kMaxFrameWindow;
        if (needsMore && !in_.atEnd() && size < limit) {
            want = std::max(want, size_t{size}) * 2;
            // A first call that found the first frame cut has left the
            // stream's setup behind: the retry would search the metadata for
            // frames. Start the stream afresh instead.
            if (first) FLACDec_Init(d, &err);
            continue;
        }
        if (first) {
            first = false;
            FLACDec_GetMetaData(d, &r_.tags);
            if (ctl_.headerOnly) return r_;
            if (sink_ && !sink_->begin(r_.header)) return fail(DecodeStatus::OutputError, "");
        }
        if (result == 0 && consumed > 0 && consumed <= size) {
            if (!frame(consumed, samples)) return fail(DecodeStatus::OutputError, "");
            in_.advance(consumed);
        } else if (result == 1 && consumed > 0 && consumed <= size) {
            failure(in_.offset(), FLACDec_ErrorString(err));
            in_.advance(consumed);
        } else if (result == FLACDEC_RESULT_NO_SYNC) {
            if (in_.atEnd()) break;  // trailing bytes with no frame in them
            in_.advance(consumed > 0 && consumed <= size ? consumed : size - std::min<uint32_t>(size, 3));
        } else if (result == 1 && consumed == 0 && err == FLACDEC_ERR_BUFFER && in_.atEnd()) {
            cut = true;  // the input ends inside a frame
            break;
        } else {
            // No progress and no more input would help: step over a byte.
            failure(in_.offset(), FLACDec_ErrorString(err));
            in_.advance(1);
        }
        want = kWindow;
        in_.shrink(kMaxFrameWindow);
        obs_.progress(r_.samplesOut, in_.offset());
    }
    if (first) {  // nothing at all after the metadata
        FLACDec_GetMetaData(d, &r_.tags);
        if (ctl_.headerOnly) return r_;
        if (sink_ && !sink_->begin(r_.header)) return fail(DecodeStatus::OutputError, "");
    }
    r_.bytesRead = in_.bytesRead();
    const uint64_t total = r_.header.totalSamples;
    const bool tail = r_.bytesRead > lastGoodEnd_;
    if (cut) {
        closeRun(0);
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else if (total > r_.samplesOut && (inRun_ || tail)) {
        // Damage reaches the end: silence up to the stream's length.
        const uint64_t gap = total - r_.samplesOut;
        closeRun(gap);
        if (!conceal(gap)) return fail(DecodeStatus::OutputError, "");
    } else if (total > r_.samplesOut) {
        r_.truncatedAt = r_.bytesRead;
        r_.status = DecodeStatus::Truncated;
    } else {
        closeRun(0);
    }
    if (r_.status == DecodeStatus::Ok && damage_) r_.status = DecodeStatus::Damaged;
    md5_->digest(r_.md5);
    obs_.progress(r_.samplesOut, r_.bytesRead);
    return r_;
}

}  // namespace

DecodeReport decode_stream(InputWindow &input, SampleSink *sink, DecodeObserver &observer,
                           const DecodeControl &control) {
    Run run(input, sink, observer, control);
    return run.go();
}

}  // namespace flacdec_cli
