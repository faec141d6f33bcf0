// SPDX-License-Identifier: BSD-3-Clause
// flacdec driven as a media host drives it, interleaving each frame's planar
// output for playback inside the timed loop (every peer hands out
// interleaved PCM, so the host's interleave belongs to our side of the
// comparison); or, as flacdec-interleaved, asking the decoder for
// interleaved output instead.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backend.h"
#include "flacdec.h"

namespace bench {

namespace {

// Decodes a stream with the flacdec library and hands the sink samples in playback order. prepare
// sets up the instance, sizes the buffers for the stream and decodes the whole file once to record
// in ends_ where each call stopped. decode then replays those ends for the frame pattern or cuts
// windows itself; both go through frame, which makes one library call and, for planar output, runs
// interleave before the sink. That helper finds channel c at src + c * n, so the planes are packed
// by the frame's own length, not by the largest block.
template <class T>
void interleave(const T *__restrict src, uint32_t n, uint32_t channels, T *__restrict dst) {
    switch (channels) {
    case 1:
        std::memcpy(dst, src, size_t{n} * sizeof(T));
        break;
    case 2:
        for (uint32_t i = 0; i < n; ++i) {
            dst[2 * i] = src[i];
            dst[2 * i + 1] = src[n + i];
        }
        break;
    default:
        for (uint32_t c = 0; c < channels; ++c) {
            const T *plane = src + size_t{c} * n;
            for (uint32_t i = 0; i < n; ++i) dst[size_t{i} * channels + c] = plane[i];
        }
    }
}

// layout and decode read s_, so prepare has to run first, and the Stream must outlive their use.
class Flacdec final : public Backend {
public:
    explicit Flacdec(bool interleaved) : interleaved_(interleaved) {}
    ~Flacdec() override {
        if (inst_) {
            // The instance sits in memory this class allocated, so closing it and freeing it are
            // two steps, in this order.
            FLACDec_Close(inst_);
            std::free(inst_);
        }
    }
    const char *name() const override { return interleaved_ ? "flacdec-interleaved" : "flacdec"; }
    bool opt_in() const override { return interleaved_; }
    Layout layout() const override { return flacdec_layout(s_->bits); }

    bool prepare(const Stream &s, size_t window, std::string &why) override {
        s_ = &s;
        window_ = window;
        uint32_t err = 0;
        if (!inst_) {
            uint32_t size = 0;
            FLACDec_GetInstanceSize(&size, &err);
            inst_ = static_cast<FLACDecInstance *>(std::malloc(size));
            if (!inst_ || FLACDec_Create(inst_, &err) != 0 ||
                FLACDec_SetOutputLayout(inst_, interleaved_ ? FLACDEC_LAYOUT_INTERLEAVED : FLACDEC_LAYOUT_PLANAR) != 0) {
                why = "cannot create an instance";
                return false;
            }
        }
        // Typed buffers: the planar output is read back as 16- or 32-bit samples.
        const size_t capacity = size_t{s.channels} * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;
        // The floor of 16 keeps the buffers from being empty when maxBlock is 0.
        const size_t block = size_t{std::max<uint32_t>(s.maxBlock, 16)} * s.channels;
        // Only the buffers of the stream's own width get elements; the other pair is emptied.
        // capacity counts bytes, hence the division by 2 or 4 below.
        wide_ = s.bits > 16;
        out16_.assign(wide_ ? 0 : capacity / 2, 0);
        inter16_.assign(wide_ ? 0 : block, 0);
        out32_.assign(wide_ ? capacity / 4 : 0, 0);
        inter32_.assign(wide_ ? block : 0, 0);
        // The frame pattern's calls end where the decoder says each frame ends.
        ends_.clear();
        if (FLACDec_Init(inst_, &err) != 0) {
            why = "FLACDec_Init failed";
            return false;
        }
        // The trial decode offers each call all the remaining bytes and starts at byte 0, so ends_
        // covers the file from start to end.
        size_t pos = 0;
        while (pos < s.size) {
            uint32_t used = 0, outSize = bytes(), n = 0;
            const uint32_t r = FLACDec_DecodeFrame(inst_, s.data() + pos, static_cast<uint32_t>(s.size - pos), &used,
                                                   out(), &outSize, &n, &err, nullptr);
            // A call that consumes nothing is a failure too, as the loop would never advance.
            if (r != 0 || used == 0) {
                why = "result " + std::to_string(r) + ", error " + std::to_string(err) + " at byte " +
                      std::to_string(pos);
                return false;
            }
            pos += used;
            ends_.push_back(pos);
        }
        return true;
    }

    bool decode(Pattern p, Sink &sink, std::string &why) override {
        uint32_t err = 0;
        // The previous decode, or the one in prepare, left the instance at the end of the stream,
        // so it is reset before every run.
        FLACDec_Init(inst_, &err);
        const uint8_t *data = s_->data();
        size_t pos = 0;
        if (p == Pattern::Frame) {
            for (const size_t end : ends_) {
                const uint32_t len = static_cast<uint32_t>(end - pos);
                uint32_t used = 0;
                if (!frame(data + pos, len, used, sink, why)) return false;
                // With ends at 100 and 250 the second call gets 150 bytes and must use all 150, or
                // the next call would not start on a boundary.
                if (used != len) {
                    why = "consumed " + std::to_string(used) + " of a " + std::to_string(len) + "-byte frame";
                    return false;
                }
                pos = end;
            }
            return true;
        }
        // A copy, so that a window enlarged below does not carry over into the next run.
        size_t window = window_;
        while (pos < s_->size) {
            const uint32_t len = static_cast<uint32_t>(std::min(window, s_->size - pos));
            uint32_t used = 0;
            if (!frame(data + pos, len, used, sink, why)) {
                // The input ended inside a frame: a host reads on and calls again.
                if (used != 0 || err_ != FLACDEC_ERR_BUFFER || len == s_->size - pos) return false;
                // The larger size stays for the rest of the run. A 200-byte frame met with a
                // window of 64 is tried with 64, 128 and then 256 bytes, if the file has that many
                // left.
                window *= 2;
                continue;
            }
            pos += used;
        }
        return true;
    }

private:
    // The library writes bytes into the typed vector, which is later read through its own element
    // type.
    uint8_t *out() {
        return wide_ ? reinterpret_cast<uint8_t *>(out32_.data()) : reinterpret_cast<uint8_t *>(out16_.data());
    }
    uint32_t bytes() const { return static_cast<uint32_t>(wide_ ? out32_.size() * 4 : out16_.size() * 2); }

    // Makes one library call and forwards its n samples per channel. The error code goes to err_,
    // because the window loop needs it to tell a short input from a real failure.
    bool frame(const uint8_t *in, uint32_t len, uint32_t &used, Sink &sink, std::string &why) {
        uint32_t outSize = bytes(), n = 0;
        err_ = 0;
        const uint32_t r = FLACDec_DecodeFrame(inst_, in, len, &used, out(), &outSize, &n, &err_, nullptr);
        if (r != 0 || used == 0) {
            why = "result " + std::to_string(r) + ", error " + std::to_string(err_);
            return false;
        }
        // The decoder has already written playback order here, so the output goes to the sink
        // without a copy.
        if (interleaved_) {
            if (wide_) {
                sink.put(out32_.data(), n);
            } else {
                sink.put(out16_.data(), n);
            }
        } else if (wide_) {
            interleave(out32_.data(), n, s_->channels, inter32_.data());
            sink.put(inter32_.data(), n);
        } else {
            interleave(out16_.data(), n, s_->channels, inter16_.data());
            sink.put(inter16_.data(), n);
        }
        return true;
    }

    bool interleaved_;
    const Stream *s_ = nullptr;
    size_t window_ = 0;
    FLACDecInstance *inst_ = nullptr;
    uint32_t err_ = 0;
    bool wide_ = false;
    std::vector<int16_t> out16_, inter16_;
    std::vector<int32_t> out32_, inter32_;
    // File offsets just past each call's bytes, in ascending order.
    std::vector<size_t> ends_;
};

}  // namespace

std::unique_ptr<Backend> make_flacdec_backend() { return std::make_unique<Flacdec>(false); }
std::unique_ptr<Backend> make_flacdec_interleaved_backend() { return std::make_unique<Flacdec>(true); }

}  // namespace bench
