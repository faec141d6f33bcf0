// Decoding throughput against libFLAC and FFmpeg, over corpus files held in
// memory.   bench_decode [--benchmark_filter=...]   (corpus: FLACDEC_CORPUS_DIR)
// flacdec is driven frame by frame as a media host drives it, with the rest
// of the file as each call's input; libFLAC through its stream decoder
// without MD5 checks; FFmpeg's decoder over packets its demuxer split
// beforehand (the demuxing is not timed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flacdec.h"

#if FLACDEC_BENCH_LIBFLAC
#include <FLAC/stream_decoder.h>
#endif
#if FLACDEC_BENCH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

namespace {

// Measures decoding speed with Google Benchmark, one benchmark per built-in decoder and corpus
// file. The registered lambda adds them before main starts, and BENCHMARK_MAIN runs those the
// filter lets through. Each decode function loads its file, repeats whole decodes in the timed
// loop and reports a rate from the samples per channel summed over all iterations. Decoded samples
// are counted, not compared. The corpus directory comes from the environment variable, or from the
// build-time macro of the same name when that is unset.
std::string corpus_dir() {
    const char *env = std::getenv("FLACDEC_CORPUS_DIR");
    return env ? env : FLACDEC_CORPUS_DIR;
}

// A file that cannot be opened gives an empty vector, which the callers turn into a skipped
// benchmark.
std::vector<uint8_t> load(const std::string &name) {
    std::ifstream in(corpus_dir() + "/subset/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names inside the corpus's subset directory. They also become part of the benchmark names, so a
// change here affects filters.
const char *const kFiles[] = {
    "01 - blocksize 4096.flac",
    "28 - high resolution audio, default settings.flac",
    "11 - partition order 8.flac",
    "43 - 8 channels (7.1).flac",
};

// The instance and the output buffer are made once, outside the timed loop; an iteration covers
// the reset and one pass over the file.
void flacdec_decode(benchmark::State &state, const char *file) {
    const std::vector<uint8_t> data = load(file);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    uint32_t size = 0, err = 0;
    FLACDec_GetInstanceSize(&size, &err);
    auto *in = static_cast<FLACDecInstance *>(std::malloc(size));
    FLACDec_Create(in, &err);
    // Room for 8 channels, the most FLAC allows, whatever the file has.
    std::vector<uint8_t> out(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    uint64_t samples = 0;
    for (auto _ : state) {
        // Puts the instance back to the start of a stream, as the last pass left it at the end.
        FLACDec_Init(in, &err);
        size_t pos = 0;
        while (pos < data.size()) {
            uint32_t used = 0, outSize = static_cast<uint32_t>(out.size()), n = 0;
            const uint32_t r = FLACDec_DecodeFrame(in, data.data() + pos, static_cast<uint32_t>(data.size() - pos),
                                                   &used, out.data(), &outSize, &n, &err, nullptr);
            if (r != 0) break;
            pos += used;
            samples += n;
        }
        // Makes the compiler treat the buffer as used.
        benchmark::DoNotOptimize(out.data());
    }
    // kIsRate divides the value by the measured time: 40 million samples over 2 seconds show as
    // 20.
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(samples) / 1e6, benchmark::Counter::kIsRate);
    std::free(in);
}

#if FLACDEC_BENCH_LIBFLAC
// Handed to the callbacks as client data. pos goes back to 0 for every pass, while samples keeps
// adding up across passes.
struct LibFlacInput {
    const std::vector<uint8_t> *data;
    size_t pos;
    uint64_t samples;
};

FLAC__StreamDecoderReadStatus lf_read(const FLAC__StreamDecoder *, FLAC__byte buf[], size_t *n, void *c) {
    auto *in = static_cast<LibFlacInput *>(c);
    const size_t left = in->data->size() - in->pos;
    if (left == 0) {
        *n = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // n comes in as the room in buf and must go out as the number of bytes copied.
    if (*n > left) *n = left;
    std::memcpy(buf, in->data->data() + in->pos, *n);
    in->pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Only counts the block's samples per channel. The planes are not read, so no interleaving is part
// of this figure.
FLAC__StreamDecoderWriteStatus lf_write(const FLAC__StreamDecoder *, const FLAC__Frame *f, const FLAC__int32 *const *,
                                        void *c) {
    static_cast<LibFlacInput *>(c)->samples += f->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback, so an empty one is needed.
void lf_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

void libflac_decode(benchmark::State &state, const char *file) {
    const std::vector<uint8_t> data = load(file);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    LibFlacInput in{&data, 0, 0};
    for (auto _ : state) {
        in.pos = 0;
        // Decoder setup and teardown are inside the loop and count in the measured time.
        FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking(dec, false);
        // The address of in is the client pointer that all three callbacks receive.
        FLAC__stream_decoder_init_stream(dec, lf_read, nullptr, nullptr, nullptr, nullptr, lf_write, nullptr,
                                         lf_error, &in);
        FLAC__stream_decoder_process_until_end_of_stream(dec);
        FLAC__stream_decoder_delete(dec);
    }
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(in.samples) / 1e6, benchmark::Counter::kIsRate);
}
#endif

#if FLACDEC_BENCH_FFMPEG
struct MemoryInput {
    const std::vector<uint8_t> *data;
    size_t pos;
};

// Serves FFmpeg's I/O layer from memory. The end of the data is reported as AVERROR_EOF, not as a
// count of 0.
int read_memory(void *opaque, uint8_t *buf, int size) {
    auto *in = static_cast<MemoryInput *>(opaque);
    const size_t left = in->data->size() - in->pos;
    if (left == 0) return AVERROR_EOF;
    const size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    std::memcpy(buf, in->data->data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

void ffmpeg_decode(benchmark::State &state, const char *file) {
    const std::vector<uint8_t> data = load(file);
    if (data.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    MemoryInput mem{&data, 0};
    AVFormatContext *fmt = avformat_alloc_context();
    // The buffer has to come from av_malloc, because the I/O context may free it and put another
    // in its place.
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(65536));
    fmt->pb = avio_alloc_context(ioBuffer, 65536, 0, &mem, read_memory, nullptr, nullptr);
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
        state.SkipWithError("FFmpeg cannot open the stream");
        return;
    }
    std::vector<AVPacket *> packets;
    // Collects the packets before timing starts. Each one kept in the vector needs its own
    // AVPacket, so a new one is allocated after every push.
    for (AVPacket *pkt = av_packet_alloc(); av_read_frame(fmt, pkt) >= 0; pkt = av_packet_alloc()) packets.push_back(pkt);
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    uint64_t samples = 0;
    AVFrame *frame = av_frame_alloc();
    for (auto _ : state) {
        // A fresh context per pass starts without state from the last one; opening it is part of
        // the measured time.
        AVCodecContext *ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
        avcodec_open2(ctx, codec, nullptr);
        for (AVPacket *pkt : packets) {
            if (avcodec_send_packet(ctx, pkt) < 0) continue;
            while (avcodec_receive_frame(ctx, frame) == 0) samples += static_cast<uint64_t>(frame->nb_samples);
        }
        avcodec_free_context(&ctx);
    }
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(samples) / 1e6, benchmark::Counter::kIsRate);
    av_frame_free(&frame);
    for (AVPacket *pkt : packets) av_packet_free(&pkt);
    // Frees the buffer the context holds now, which may no longer be ioBuffer. A caller-supplied
    // pb is not freed by avformat_close_input, so it is released here first.
    av_freep(&fmt->pb->buffer);
    avio_context_free(&fmt->pb);
    avformat_close_input(&fmt);
}
#endif

// The constant exists for its initialiser, which runs during static initialisation, so the
// benchmarks are registered before main looks for them. Its value has no use.
const int registered = [] {
    for (const char *f : kFiles) {
        benchmark::RegisterBenchmark((std::string("flacdec/") + f).c_str(), flacdec_decode, f)
            ->Unit(benchmark::kMillisecond);
#if FLACDEC_BENCH_LIBFLAC
        benchmark::RegisterBenchmark((std::string("libFLAC/") + f).c_str(), libflac_decode, f)
            ->Unit(benchmark::kMillisecond);
#endif
#if FLACDEC_BENCH_FFMPEG
        benchmark::RegisterBenchmark((std::string("FFmpeg/") + f).c_str(), ffmpeg_decode, f)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
