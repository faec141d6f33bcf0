// SPDX-License-Identifier: BSD-3-Clause
// FFmpeg's FLAC decoder (libavcodec, one thread) fed through FFmpeg's own
// FLAC parser. One frame per call: the parser splits the file beforehand (not
// timed) and every packet goes to the decoder. Windows: the parser runs in
// the timed loop over windows of the file advanced by what it consumed, as a
// host without a demuxer drives it. It writes interleaved samples itself.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>

#include "backend.h"

namespace bench {

namespace {

// Decodes one FLAC stream held in memory through libavcodec, with the same send step behind both
// patterns. prepare must come first: it stores the stream and the codec, and runs the parser over
// the audio to build packets_ for the frame pattern. decode opens a fresh codec context, sends
// either those packets or the parser's output as it appears, drains the decoder and frees the
// context. frame_ and pkt_ live as long as the object and are reused from stream to stream.
class Ffmpeg final : public Backend {
public:
    // The log level is global to the library, so this holds for the whole process.
    Ffmpeg() { av_log_set_level(AV_LOG_ERROR); }
    ~Ffmpeg() override {
        drop_packets();
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
    }
    const char *name() const override { return "FFmpeg"; }
    Layout layout() const override {
        // Samples come left-justified: a 24-bit stream gives width 4 and shift 8, a 12-bit one
        // width 2 and shift 4.
        return s_->bits <= 16 ? Layout{2, 16 - s_->bits} : Layout{4, 32 - s_->bits};
    }

    bool prepare(const Stream &s, size_t window, std::string &why) override {
        s_ = &s;
        window_ = window;
        codec_ = avcodec_find_decoder(AV_CODEC_ID_FLAC);
        if (!codec_) {
            why = "libavcodec has no FLAC decoder";
            return false;
        }
        if (!frame_) frame_ = av_frame_alloc();
        if (!pkt_) pkt_ = av_packet_alloc();
        drop_packets();
        AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_FLAC);
        AVCodecContext *ctx = open(why);
        if (!parser || !ctx) {
            if (why.empty()) why = "no FLAC parser";
            // Either pointer may be null here; both calls accept that.
            av_parser_close(parser);
            avcodec_free_context(&ctx);
            return false;
        }
        size_t pos = s.audioOffset;
        for (;;) {
            // At the end of the file len becomes 0, which tells the parser to give up the frame it
            // still holds.
            const int len = static_cast<int>(std::min(window, s.size - pos));
            uint8_t *out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, s.data() + pos, len, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            pos += static_cast<size_t>(used);
            // A call may take input and return nothing, since the parser must first find where a
            // frame ends. The loop therefore stops only when empty input also gives no output.
            if (outSize > 0) {
                AVPacket *p = av_packet_alloc();
                av_new_packet(p, outSize);
                // out is only good until the next parse, so the bytes move into a packet that owns
                // them.
                std::copy(out, out + outSize, p->data);
                packets_.push_back(p);
            } else if (len == 0) {
                break;
            }
        }
        av_parser_close(parser);
        avcodec_free_context(&ctx);
        return true;
    }

    bool decode(Pattern p, Sink &sink, std::string &why) override {
        AVCodecContext *ctx = open(why);
        if (!ctx) return false;
        bool ok = true;
        if (p == Pattern::Frame) {
            for (AVPacket *pkt : packets_)
                if (!(ok = send(ctx, pkt, sink, why))) break;
        } else {
            AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_FLAC);
            size_t pos = s_->audioOffset;
            while (ok) {
                const int len = static_cast<int>(std::min(window_, s_->size - pos));
                uint8_t *out = nullptr;
                int outSize = 0;
                const int used = av_parser_parse2(parser, ctx, &out, &outSize, s_->data() + pos, len,
                                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                pos += static_cast<size_t>(used);
                if (outSize > 0) {
                    // pkt_ only borrows these bytes and has no buffer reference, so the library
                    // copies them if it must keep them.
                    pkt_->data = out;
                    pkt_->size = outSize;
                    ok = send(ctx, pkt_, sink, why);
                } else if (len == 0) {
                    break;
                }
            }
            pkt_->data = nullptr;
            pkt_->size = 0;
            av_parser_close(parser);
        }
        if (ok) ok = send(ctx, nullptr, sink, why);  // drains the decoder
        avcodec_free_context(&ctx);
        return ok;
    }

private:
    AVCodecContext *open(std::string &why) {
        AVCodecContext *ctx = avcodec_alloc_context3(codec_);
        if (!ctx) return nullptr;
        ctx->thread_count = 1;
        // The decoder learns the stream from STREAMINFO, as a demuxer passes it.
        ctx->extradata = static_cast<uint8_t *>(av_mallocz(34 + AV_INPUT_BUFFER_PADDING_SIZE));
        // The zeroed padding after the 34 bytes is required, because libavcodec may read past the
        // end of extradata.
        std::copy(s_->streaminfo(), s_->streaminfo() + 34, ctx->extradata);
        ctx->extradata_size = 34;
        if (avcodec_open2(ctx, codec_, nullptr) < 0) {
            why = "avcodec_open2 failed";
            // This also sets ctx to null, which is how the caller sees the failure.
            avcodec_free_context(&ctx);
        }
        return ctx;
    }

    // Sends one packet, then passes on frames until the decoder wants more input (EAGAIN) or is
    // drained (EOF); any other code is an error. Emptying the output each time leaves room for the
    // next send.
    bool send(AVCodecContext *ctx, AVPacket *pkt, Sink &sink, std::string &why) {
        int r = avcodec_send_packet(ctx, pkt);
        if (r < 0) {
            why = "avcodec_send_packet failed (" + std::to_string(r) + ")";
            return false;
        }
        while ((r = avcodec_receive_frame(ctx, frame_)) == 0) {
            const int want = s_->bits <= 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
            if (frame_->format != want) {
                why = "unexpected sample format";
                return false;
            }
            sink.put(frame_->data[0], static_cast<uint32_t>(frame_->nb_samples));
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            why = "avcodec_receive_frame failed (" + std::to_string(r) + ")";
            return false;
        }
        return true;
    }

    void drop_packets() {
        // av_packet_free clears only the loop's copy of the pointer, so the vector must be emptied
        // afterwards.
        for (AVPacket *p : packets_) av_packet_free(&p);
        packets_.clear();
    }

    const Stream *s_ = nullptr;
    size_t window_ = 0;
    const AVCodec *codec_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    std::vector<AVPacket *> packets_;
};

}  // namespace

std::unique_ptr<Backend> make_ffmpeg_backend() { return std::make_unique<Ffmpeg>(); }

}  // namespace bench
