// SPDX-License-Identifier: BSD-3-Clause
#include "progress.h"

#include <cstdio>

namespace flacdec_cli {

// Redraws one status line in place from the running totals handed to update, at most once every
// 200 ms. finish erases it only when something was drawn. last_ starts a second before start_, so
// the first update is not held back by the interval.
Progress::Progress(bool enabled, std::string name, uint32_t rate, uint64_t total, uint64_t inputBytes)
    : enabled_(enabled), name_(std::move(name)), rate_(rate), total_(total), inputBytes_(inputBytes),
      start_(std::chrono::steady_clock::now()), last_(start_ - std::chrono::seconds(1)) {}

void Progress::update(uint64_t samples, uint64_t bytes) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    double fraction = -1;
    // The sample count gives the percentage when the total is known, else the input bytes do; with
    // neither, fraction stays -1 and pct stays empty.
    if (total_) fraction = static_cast<double>(samples) / static_cast<double>(total_);
    else if (inputBytes_) fraction = static_cast<double>(bytes) / static_cast<double>(inputBytes_);
    char pct[16] = "";
    if (fraction >= 0) std::snprintf(pct, sizeof pct, "%3.0f%% ", fraction > 1 ? 100.0 : fraction * 100);
    // Seconds of audio per second elapsed: 441000 samples at 44100 Hz in 2 s give 5.0x.
    const double speed = elapsed > 0 && rate_ ? static_cast<double>(samples) / rate_ / elapsed : 0;
    const unsigned secs = static_cast<unsigned>(elapsed);
    std::fprintf(stderr, "\r%s: %s%u:%02u elapsed, %.1fx real time ", name_.c_str(), pct, secs / 60, secs % 60,
                 speed);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

}  // namespace flacdec_cli
