// SPDX-License-Identifier: BSD-3-Clause
// libFLAC's stream decoder reading the file from memory through its read
// callback (it pulls, so both host patterns drive it alike), MD5 checking
// off as a player has it; its write callback interleaves into the layout
// flacdec hands out, which a host would otherwise do after it.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

#include "backend.h"

namespace bench {

namespace {

// Runs libFLAC's decoder over a stream in memory and passes each block to the sink from inside the
// write callback. prepare makes the decoder once and sizes a one-block buffer. decode sets the
// state shared with the callbacks (sink_, pos_, failed_), then libFLAC calls read for bytes, write
// for decoded blocks and error for damage until the stream ends. The static callbacks reach the
// object through the client pointer, and finish returns the decoder to a state in which the next
// decode can initialise it again.
class LibFlac final : public Backend {
public:
    ~LibFlac() override {
        if (dec_) FLAC__stream_decoder_delete(dec_);
    }
    const char *name() const override { return "libFLAC"; }
    Layout layout() const override { return flacdec_layout(s_->bits); }

    bool prepare(const Stream &s, size_t, std::string &why) override {
        s_ = &s;
        if (!dec_ && !(dec_ = FLAC__stream_decoder_new())) {
            why = "FLAC__stream_decoder_new failed";
            return false;
        }
        // write refuses blocks above this same bound, so put cannot run past the end of the
        // buffer.
        const size_t block = size_t{std::max<uint32_t>(s.maxBlock, 16)} * s.channels;
        inter16_.assign(s.bits <= 16 ? block : 0, 0);
        inter32_.assign(s.bits > 16 ? block : 0, 0);
        return true;
    }

    bool decode(Pattern, Sink &sink, std::string &why) override {
        sink_ = &sink;
        pos_ = 0;
        failed_ = false;
        // Settings are accepted only before initialisation, and finish puts them back to their
        // defaults, so this is repeated for every run.
        FLAC__stream_decoder_set_md5_checking(dec_, false);
        if (FLAC__stream_decoder_init_stream(dec_, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            why = "FLAC__stream_decoder_init_stream failed";
            return false;
        }
        // Processing can return true after the error callback was called, since libFLAC looks for
        // the next frame and goes on; failed_ catches that case.
        const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec_) && !failed_ &&
                        FLAC__stream_decoder_get_state(dec_) == FLAC__STREAM_DECODER_END_OF_STREAM;
        // The state text is fetched before finish, which resets the state.
        if (!ok) why = std::string("stopped in state ") + FLAC__stream_decoder_get_resolved_state_string(dec_);
        FLAC__stream_decoder_finish(dec_);
        return ok;
    }

private:
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder *, FLAC__byte buf[], size_t *n, void *c) {
        auto *self = static_cast<LibFlac *>(c);
        // On entry n holds the room in buf, on return the bytes given.
        const size_t left = self->s_->size - self->pos_;
        if (left == 0) {
            *n = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *n = std::min(*n, left);
        std::memcpy(buf, self->s_->data() + self->pos_, *n);
        self->pos_ += *n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    // libFLAC gives one plane of 32-bit values per channel. Each value is shifted into the
    // position the layout asks for and stored interleaved: with 6 channels, sample 1 of channel 2
    // lands at index 8. T narrows only after the shift.
    template <class T>
    void put(const FLAC__int32 *const *planes, uint32_t n, T *dst) {
        const uint32_t channels = s_->channels;
        const unsigned shift = layout().shift;
        // Shifts as unsigned: a negative sample moves up without overflow.
        if (channels == 2) {
            const FLAC__int32 *l = planes[0], *r = planes[1];
            for (uint32_t i = 0; i < n; ++i) {
                dst[2 * i] = static_cast<T>(static_cast<uint32_t>(l[i]) << shift);
                dst[2 * i + 1] = static_cast<T>(static_cast<uint32_t>(r[i]) << shift);
            }
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                const FLAC__int32 *p = planes[c];
                for (uint32_t i = 0; i < n; ++i)
                    dst[size_t{i} * channels + c] = static_cast<T>(static_cast<uint32_t>(p[i]) << shift);
            }
        }
        sink_->put(dst, n);
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder *, const FLAC__Frame *f,
                                                const FLAC__int32 *const planes[], void *c) {
        auto *self = static_cast<LibFlac *>(c);
        const uint32_t n = f->header.blocksize;
        // The buffer was sized from the stream's properties, so a frame with other channels or a
        // larger block must stop the decode before put writes it.
        if (f->header.channels != self->s_->channels || n > std::max<uint32_t>(self->s_->maxBlock, 16)) {
            self->failed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (self->s_->bits <= 16)
            self->put(planes, n, self->inter16_.data());
        else
            self->put(planes, n, self->inter32_.data());
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *c) {
        // This callback has no return value to stop the decoder with, so it leaves a mark that
        // decode reads at the end.
        static_cast<LibFlac *>(c)->failed_ = true;
    }

    const Stream *s_ = nullptr;
    FLAC__StreamDecoder *dec_ = nullptr;
    // Points at the caller's sink and is set anew by each decode.
    Sink *sink_ = nullptr;
    // Offset of the next byte that read hands out.
    size_t pos_ = 0;
    bool failed_ = false;
    std::vector<int16_t> inter16_;
    std::vector<int32_t> inter32_;
};

}  // namespace

std::unique_ptr<Backend> make_libflac_backend() { return std::make_unique<LibFlac>(); }

}  // namespace bench
