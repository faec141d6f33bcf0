// SPDX-License-Identifier: BSD-3-Clause
#include "seek_range.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace flacdec_cli {

namespace {

// Turns the text of --skip and --until into a sample range, and a target sample into the file
// offset of the frame where decoding starts. parse_position only checks the text and keeps samples
// or seconds, because the sample rate is first needed in resolve_range, which converts both
// positions through samples_of and tests them against the stream's length. locate_sample then
// searches the file through PreadSource, starting from a seek point where one is usable. Failures
// come back as false with the message in why.
bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Samples of a position at `rate` Hz, truncated as flac does; false when a
// time lies beyond what 64 bits of samples can hold (converting it would be
// undefined).
bool samples_of(const SamplePosition &p, uint32_t rate, uint64_t *out) {
    if (p.inSamples) {
        *out = p.samples;
        return true;
    }
    // At 44100 Hz, 1.5 seconds gives exactly 66150, while 0.00003 seconds gives 1.323, which the
    // cast below cuts to 1.
    const double v = p.seconds * static_cast<double>(rate);
    // Written as a negated comparison so that NaN is refused along with infinity and values that
    // are too large.
    if (!(v < 18446744073709551616.0)) return false;  // 2^64
    *out = static_cast<uint64_t>(v);
    return true;
}

// Adapts a file descriptor to the read callback of the bisection, which hands the object back as
// `host`. pread takes its own offset, so the descriptor's file position does not move.
struct PreadSource {
    int fd;
    static uint32_t read(void *host, uint64_t offset, uint8_t *buffer, uint32_t size) {
        const int fd = static_cast<PreadSource *>(host)->fd;
        uint32_t got = 0;
        // pread may deliver less than asked, so the loop goes on until the buffer is full. End of
        // file and a read error both end it early, and the caller sees only a smaller count.
        while (got < size) {
            const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<uint32_t>(n);
        }
        return got;
    }
};

}  // namespace

bool parse_position(const std::string &text, bool isUntil, SamplePosition &out, std::string &why) {
    // Starting from defaults keeps `given` false on each failing path, whatever the caller's
    // object held before.
    out = SamplePosition{};
    std::string t = text;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        if (!isUntil) {
            why = "--skip takes no sign";
            return false;
        }
        out.sign = t[0];
        t.erase(0, 1);
    }
    // Digits alone are a sample count, so "90" is sample 90 while "90.0" is ninety seconds.
    if (all_digits(t)) {
        // strtoull saturates at the largest 64-bit value when the digits overflow.
        out.samples = std::strtoull(t.c_str(), nullptr, 10);
        out.given = true;
        return true;
    }
    // [mm:]ss[.sss]
    std::string minutes, seconds = t;
    const size_t colon = t.find(':');
    if (colon != std::string::npos) {
        minutes = t.substr(0, colon);
        seconds = t.substr(colon + 1);
        // A colon needs digits before it: ":30" is refused.
        if (!all_digits(minutes)) {
            why = "'" + text + "' is not a position: samples, or [mm:]ss[.sss]";
            return false;
        }
    }
    const size_t dot = seconds.find('.');
    const std::string whole = seconds.substr(0, dot), fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
    // One side of the dot may be missing, but only the left one: ".5" passes, while "5." and "."
    // do not. Checking the digits here also keeps out exponents, signs and hex, which strtod would
    // accept.
    if ((whole.empty() && fraction.empty()) || (!whole.empty() && !all_digits(whole)) ||
        (dot != std::string::npos && !all_digits(fraction))) {
        why = "'" + text + "' is not a position: samples, or [mm:]ss[.sss]";
        return false;
    }
    out.inSamples = false;
    // "1:30.5" gives 30.5 + 60 * 1 = 90.5 seconds. The seconds part has no upper limit, so "1:75"
    // is 135 seconds.
    out.seconds = std::strtod(seconds.c_str(), nullptr) + (minutes.empty() ? 0.0 : 60.0 * std::strtod(minutes.c_str(), nullptr));
    out.given = true;
    return true;
}

bool resolve_range(const SamplePosition &skip, const SamplePosition &until, const StreamHeader &h, uint64_t *first,
                   uint64_t *end, std::string &why) {
    const uint64_t total = h.totalSamples;
    *first = 0;
    if (skip.given && !samples_of(skip, h.sampleRate, first)) {
        why = "--skip is beyond the end of the stream";
        return false;
    }
    if (!until.given) {
        *end = total;  // 0 when unknown: to the stream's end
    } else {
        uint64_t v = 0;
        // The sum for '+' is tested by subtraction before it is formed, since first + v could wrap
        // around to a small, plausible end.
        if (!samples_of(until, h.sampleRate, &v) || (until.sign == '+' && v > UINT64_MAX - *first)) {
            why = until.sign == '-' ? "--until counts back beyond the start of the stream"
                                    : "--until is beyond the end of the stream";
            return false;
        }
        // With 1000 samples in total and --skip 100, "-200" ends the range at 800, "+200" at 300
        // and a plain "200" at 200.
        if (until.sign == '-') {
            if (total == 0) {
                why = "--until from the end needs the stream's length, which STREAMINFO does not give";
                return false;
            }
            if (v > total) {
                why = "--until reaches before the stream's start";
                return false;
            }
            *end = total - v;
        } else {
            *end = until.sign == '+' ? *first + v : v;
        }
        if (total != 0 && *end > total) {
            why = "--until is beyond the end of the stream";
            return false;
        }
    }
    if (total != 0 && *first >= total) {
        why = "--skip is beyond the end of the stream";
        return false;
    }
    // With no --until and an unknown length, *end is 0 and means open-ended, so it must not be
    // compared with *first.
    if ((total != 0 || until.given) && *end <= *first) {
        why = "--until must be after --skip";
        return false;
    }
    return true;
}

bool locate_sample(int fd, uint64_t fileSize, const uint8_t *header, uint64_t headerSize,
                   uint32_t maxFrameSize, const FLACDecInstance *probe, uint64_t target, RangeStart &out,
                   std::string &why) {
    FLACDecSeekPoint point;
    uint64_t low = 0;
    uint32_t err = 0;
    const bool viaTable =
        FLACDec_FindSeekPoint(header, static_cast<uint32_t>(std::min<uint64_t>(headerSize, UINT32_MAX)), target,
                              &point, &low, &err) == 0 &&
        low < fileSize;
    // The header's bytes end where the metadata does (at its last sound
    // block when the chain is damaged): the frames start there.
    if (!viaTable) low = headerSize;
    // Twice the largest frame, so that each look at a position needs one read.
    const uint64_t size = maxFrameSize ? std::max<uint64_t>(2 * uint64_t{maxFrameSize} + 16, 65536) : 1u << 20;
    std::vector<uint8_t> window(static_cast<size_t>(size));
    PreadSource source{fd};
    FLACDecFrameLocation loc;
    const uint32_t found = FLACDec_BisectFrame(probe, &PreadSource::read, &source, low, fileSize, target,
                                               window.data(), static_cast<uint32_t>(window.size()), &loc,
                                               &out.reads, &err);
    // A seek point that names no frame, or one after the target: the table
    // is wrong there, bisect the whole stream.
    if (found != 0 || (viaTable && loc.firstSample > target)) {
        if (!viaTable) {
            why = std::string("cannot find the frame of sample ") + std::to_string(target) + ": " +
                  FLACDec_ErrorString(err);
            return false;
        }
        uint32_t more = 0;
        if (FLACDec_BisectFrame(probe, &PreadSource::read, &source, headerSize, fileSize, target, window.data(),
                                static_cast<uint32_t>(window.size()), &loc, &more, &err) != 0) {
            why = std::string("cannot find the frame of sample ") + std::to_string(target) + ": " +
                  FLACDec_ErrorString(err);
            return false;
        }
        out.reads += more;
    }
    out.offset = loc.offset;
    out.firstSample = loc.firstSample;
    out.viaSeekTable = viaTable && found == 0 && loc.firstSample <= target;
    return true;
}

}  // namespace flacdec_cli
