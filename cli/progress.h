// SPDX-License-Identifier: BSD-3-Clause
// One status line on standard error while a file decodes: percentage,
// elapsed time and speed as a multiple of real time. Only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace flacdec_cli {

class Progress {
public:
    Progress(bool enabled, std::string name, uint32_t sampleRate, uint64_t totalSamples, uint64_t inputBytes);
    void update(uint64_t samples, uint64_t bytes);
    void finish();  // clears the line

private:
    bool enabled_;
    bool shown_ = false;
    std::string name_;
    uint32_t rate_;
    uint64_t total_, inputBytes_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace flacdec_cli
