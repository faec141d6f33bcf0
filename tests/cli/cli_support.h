// SPDX-License-Identifier: BSD-3-Clause
// Running the built flacdec as a user would, and reading its audio back with
// libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

namespace flacdec_test {

// flacdec with these arguments; standard error is captured.
ProcessResult run_flacdec(const std::vector<std::string> &args, const std::string &stdinData = {});

struct Audio {
    bool ok = false;
    SF_INFO info{};
    std::vector<int32_t> samples;  // interleaved, full-scale 32-bit as libsndfile reads them
};

// `rawFormat`: the SF_INFO to read a headerless file with (0: let libsndfile tell).
Audio read_audio(const std::string &path, int rawFormat = 0, int rawChannels = 0, int rawRate = 0);

// Back to the stream's width: the top `bits` bits of each sample.
std::vector<int32_t> at_width(const std::vector<int32_t> &fullScale, unsigned bits);

std::string read_text(const std::string &path);
// The bytes in a new temporary file with this suffix; its path.
std::string saved(const std::vector<uint8_t> &bytes, const std::string &suffix = ".flac");
bool file_exists(const std::string &path);

}  // namespace flacdec_test
