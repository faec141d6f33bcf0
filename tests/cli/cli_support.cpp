// SPDX-License-Identifier: BSD-3-Clause
#include "cli_support.h"

#include "support/corpus.h"
#include "support/flac_encoder.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace flacdec_test {

// Drives the built program for the command-line tests and turns what it leaves behind into values
// they can compare. Bytes go to disk through saved, the path goes to run_flacdec, and the audio
// file that comes out passes through read_audio and at_width to stand beside the source samples. A
// file that won't open, or that yields fewer frames than its header promises, leaves ok false.
ProcessResult run_flacdec(const std::vector<std::string> &args, const std::string &stdinData) {
    std::vector<std::string> argv = {FLACDEC_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, stdinData, true);
}

Audio read_audio(const std::string &path, int rawFormat, int rawChannels, int rawRate) {
    Audio a;
    a.info.format = rawFormat;
    a.info.channels = rawChannels;
    a.info.samplerate = rawRate;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return a;
    a.samples.resize(static_cast<size_t>(a.info.frames) * static_cast<size_t>(a.info.channels));
    const sf_count_t got = sf_readf_int(f, a.samples.data(), a.info.frames);
    sf_close(f);
    a.ok = got == a.info.frames;
    return a;
}

std::vector<int32_t> at_width(const std::vector<int32_t> &full, unsigned bits) {
    std::vector<int32_t> out(full.size());
    // The shift keeps the sign: at 16 bits, -65536 >> 16 gives -1. `bits` must be 1 to 32, as 0
    // would shift by the full width.
    for (size_t i = 0; i < full.size(); ++i) out[i] = full[i] >> (32 - bits);
    return out;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string saved(const std::vector<uint8_t> &bytes, const std::string &suffix) {
    const std::string path = unique_temp_path(suffix);
    write_file(path, bytes);
    return path;
}

}  // namespace flacdec_test
