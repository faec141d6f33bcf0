// Decoding throughput against libFLAC, over corpus files held in memory.
//   bench_decode [--benchmark_filter=...]   (corpus from FLACDEC_CORPUS_DIR)
// Both decoders get the whole file; flacdec is driven frame by frame as a
// media host drives it, libFLAC through its stream decoder without MD5 checks.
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

namespace {

std::string corpus_dir() {
    const char *env = std::getenv("FLACDEC_CORPUS_DIR");
    return env ? env : FLACDEC_CORPUS_DIR;
}

std::vector<uint8_t> load(const std::string &name) {
    std::ifstream in(corpus_dir() + "/subset/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char *const kFiles[] = {
    "01 - blocksize 4096.flac",
    "28 - high resolution audio, default settings.flac",
    "11 - partition order 8.flac",
    "43 - 8 channels (7.1).flac",
};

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
    std::vector<uint8_t> out(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    uint64_t samples = 0;
    for (auto _ : state) {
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
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(samples) / 1e6, benchmark::Counter::kIsRate);
    std::free(in);
}

#if FLACDEC_BENCH_LIBFLAC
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
    if (*n > left) *n = left;
    std::memcpy(buf, in->data->data() + in->pos, *n);
    in->pos += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus lf_write(const FLAC__StreamDecoder *, const FLAC__Frame *f, const FLAC__int32 *const *,
                                        void *c) {
    static_cast<LibFlacInput *>(c)->samples += f->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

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
        FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking(dec, false);
        FLAC__stream_decoder_init_stream(dec, lf_read, nullptr, nullptr, nullptr, nullptr, lf_write, nullptr,
                                         lf_error, &in);
        FLAC__stream_decoder_process_until_end_of_stream(dec);
        FLAC__stream_decoder_delete(dec);
    }
    state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(in.samples) / 1e6, benchmark::Counter::kIsRate);
}
#endif

const int registered = [] {
    for (const char *f : kFiles) {
        benchmark::RegisterBenchmark((std::string("flacdec/") + f).c_str(), flacdec_decode, f)
            ->Unit(benchmark::kMillisecond);
#if FLACDEC_BENCH_LIBFLAC
        benchmark::RegisterBenchmark((std::string("libFLAC/") + f).c_str(), libflac_decode, f)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
