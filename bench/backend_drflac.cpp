// SPDX-License-Identifier: BSD-3-Clause
// dr_flac, the single-header decoder, compiled here from the copy beside the
// project (never part of it), decoding from memory with its own defaults
// (CRC checks on). It pulls, so both host patterns drive it alike: one read
// call per block of the stream's largest block size, interleaved 16-bit
// samples for streams of up to 16 bits, left-justified 32-bit ones beyond.
// Its SIMD paths exist only when the compiler targets them, so it is built
// twice on x86-64 (see CMakeLists.txt): with the compiler's defaults, and
// with SSE4.1 (backend_drflac_sse41.cpp), each copy private to its file.
#define DR_FLAC_IMPLEMENTATION
#define DR_FLAC_NO_STDIO
#define DR_FLAC_NO_OGG
#define DRFLAC_API static
#define DRFLAC_PRIVATE static
#include <dr_flac.h>

#ifndef FLACDEC_DRFLAC_NAME
#define FLACDEC_DRFLAC_NAME "dr_flac"
#define FLACDEC_DRFLAC_FACTORY make_drflac_backend
#endif

#include <algorithm>

#include "backend.h"

namespace bench {

namespace {

class DrFlac final : public Backend {
public:
    const char *name() const override { return FLACDEC_DRFLAC_NAME; }
    Layout layout() const override {
        return s_->bits <= 16 ? Layout{2, 16 - s_->bits} : Layout{4, 32 - s_->bits};
    }

    bool prepare(const Stream &s, size_t, std::string &) override {
        s_ = &s;
        block_ = std::max<uint32_t>(s.maxBlock, 16);
        const size_t samples = size_t{block_} * s.channels;
        inter16_.assign(s.bits <= 16 ? samples : 0, 0);
        inter32_.assign(s.bits > 16 ? samples : 0, 0);
        return true;
    }

    bool decode(Pattern, Sink &sink, std::string &why) override {
        drflac *f = drflac_open_memory(s_->data(), s_->size, nullptr);
        if (!f) {
            why = "drflac_open_memory failed";
            return false;
        }
        uint64_t total = 0;
        for (;;) {
            drflac_uint64 n;
            if (s_->bits <= 16) {
                n = drflac_read_pcm_frames_s16(f, block_, inter16_.data());
                if (n) sink.put(inter16_.data(), static_cast<uint32_t>(n));
            } else {
                n = drflac_read_pcm_frames_s32(f, block_, inter32_.data());
                if (n) sink.put(inter32_.data(), static_cast<uint32_t>(n));
            }
            if (n == 0) break;
            total += n;
        }
        drflac_close(f);
        if (total != s_->frames) {
            why = "stopped after " + std::to_string(total) + " samples per channel";
            return false;
        }
        return true;
    }

private:
    const Stream *s_ = nullptr;
    uint32_t block_ = 0;
    std::vector<drflac_int16> inter16_;
    std::vector<drflac_int32> inter32_;
};

}  // namespace

std::unique_ptr<Backend> FLACDEC_DRFLAC_FACTORY() { return std::make_unique<DrFlac>(); }

}  // namespace bench
