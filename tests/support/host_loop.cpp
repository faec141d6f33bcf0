// SPDX-License-Identifier: BSD-3-Clause
#include "support/host_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "flacdec.h"
#include "support/instance_fixture.h"
#include "support/md5.h"
#include "support/pcm.h"

namespace flacdec_test {

namespace {

// Feeds a byte buffer to the decoder call by call and records what came back. run_host_loop picks
// the input window, makes the call and sorts the outcome into a delivered frame, a damaged frame
// to skip, a wider retry or a stop. Each delivered frame with a plausible shape goes through
// interleave_output, and its samples feed both a per-frame MD5 and a running one. The byte
// position moves only by the consumed count. expect_clean_run and summary then work from the
// collected result alone.
int32_t load16(const uint8_t *p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
int32_t load32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Undoes the output scaling: samples of up to 16 bits sit in 16-bit
// containers scaled by 2^(16 - bits), deeper ones in 32-bit words aligned to
// 24 bits. Counts every sample whose scaled-away low bits are not zero or
// that does not fit the stream's width as a layout violation.
size_t interleave_output(const uint8_t *out, uint32_t samples, uint32_t channels, uint32_t bits, unsigned width,
                  std::vector<int32_t> &dst, bool interleaved) {
    size_t violations = 0;
    // For example 12 bits in 2 bytes shift by 4, 20 bits in 4 bytes also by 4, and 16, 24 or 32
    // bits by 0.
    const unsigned shift = width == 2 ? 16 - bits : (8 - bits % 8) % 8;
    // Computed in 64 bits so that a 32-bit stream's limits do not overflow.
    const int64_t lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
    dst.resize(size_t{samples} * channels);
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < samples; ++i) {
            // With 1000 stereo samples, sample 2 of channel 1 sits at index 1002 when planar and
            // at 5 when interleaved.
            const size_t at = interleaved ? size_t{i} * channels + c : size_t{c} * samples + i;
            const int32_t raw = width == 2 ? load16(out + at * 2) : load32(out + at * 4);
            const int32_t v = raw >> shift;  // arithmetic: C++20 defines it
            // With a shift of 0 the mask is 0 and this test cannot fire.
            if (static_cast<uint32_t>(raw) & ((1u << shift) - 1)) ++violations;
            // Can only fire for 4-byte samples: a 16-bit value shifted down by 16 - bits always
            // fits.
            if (v < lo || v > hi) ++violations;
            dst[size_t{i} * channels + c] = v;
        }
    }
    return violations;
}

HostLoopResult run_host_loop(const uint8_t *data, size_t size, const HostLoopOptions &options) {
    HostLoopResult r;
    InstancePtr owned;  // when the caller gave none; the caller's is kept and left open
    FLACDecInstance *const dec = options.instance ? options.instance : (owned = make_instance()).get();
    // The layout is chosen before the first decode call. A refusal ends the run at once, with no
    // frames and an empty md5.
    if (options.interleaved && FLACDec_SetOutputLayout(dec, FLACDEC_LAYOUT_INTERLEAVED) != 0) {
        r.end = LoopEnd::NoProgress;
        return r;
    }
    std::vector<uint8_t> out(options.outputCapacity);
    std::vector<int32_t> frameSamples;
    std::vector<uint8_t> frameBytes;
    Md5 all;
    size_t pos = 0;
    size_t window = options.window;
    if (window != 0) {
        // What a host that reads its file in windows does before the first
        // call: read on until the stream header is in, then one window more.
        uint32_t needed = 0, err = 0;
        size_t have = std::min(window, size);
        uint32_t walk;
        // Each round jumps straight to the size the call asked for. The loop ends when the header
        // is complete, another error appears or the whole input has been offered.
        while ((walk = FLACDec_GetStreamHeaderSize(data, static_cast<uint32_t>(have), &needed, &err)) != 0 &&
               err == FLACDEC_ERR_BUFFER && have < size) {
            have = std::min<size_t>(needed, size);
        }
        // Only the first window is this large; after a delivered or skipped frame it falls back to
        // options.window.
        if (walk == 0) window = needed + options.window;
    }
    while (pos < size) {
        const size_t rest = size - pos;
        const size_t len = window == 0 || window > rest ? rest : window;
        const bool moreToOffer = len < rest;
        // The filler makes an output the call left unset stand out in the results. outSize goes in
        // as the buffer's capacity and is read back as the bytes written.
        uint32_t consumed = 0xDEADBEEF, outSize = options.outputCapacity, samples = 0xDEADBEEF,
                 err = 0xDEADBEEF;
        const uint32_t result = FLACDec_DecodeFrame(dec, data + pos, static_cast<uint32_t>(len),
                                                    &consumed, out.data(), &outSize, &samples, &err,
                                                    options.externalStreamInfo);
        // Logs every non-zero result, including calls that were merely short of input and succeed
        // later with a wider window. A windowed run can therefore list failures on an undamaged
        // stream.
        if (result != 0) r.failures.push_back({pos, len, result, err, consumed});
        if (result == 0 || (result == 1 && consumed != 0)) {
            // A count of 0 would repeat the same call forever, and one beyond len would move past
            // bytes that were never offered.
            if (consumed == 0 || consumed > len) {
                r.end = LoopEnd::NoProgress;
                break;
            }
        }
        if (result == 0) {
            DeliveredFrame f;
            f.callOffset = pos;
            f.end = pos + consumed;
            f.error = err;
            f.crcStatus = FLACDec_GetFrameCrcStatus(dec);
            // The UINT64_MAX fallback differs from the running total, so a frame without a known
            // position counts as a timeline break.
            if (FLACDec_GetFrameFirstSample(dec, &f.firstSample) != 0) f.firstSample = UINT64_MAX;
            // Must come before samplesPerChannel grows: after one frame of 4096 samples, the next
            // has to start at 4096.
            if (f.firstSample != r.samplesPerChannel) ++r.timelineBreaks;
            f.samples = samples;
            f.channels = FLACDec_GetNumChannels(dec);
            f.bits = FLACDec_GetSampleSize(dec);
            const unsigned width = f.bits <= 16 ? 2 : 4;
            // These bounds keep the shifts in interleave_output valid, and the size check keeps
            // its reads within what was written: 4096 stereo samples at 16 bits must report 16384
            // bytes. A frame that fails adds nothing to the MD5 or the sample total.
            if (f.channels < 1 || f.channels > 8 || f.bits < 4 || f.bits > 32 ||
                uint64_t{outSize} != uint64_t{samples} * f.channels * width) {
                f.layoutViolations = 1;
            } else {
                f.layoutViolations = interleave_output(out.data(), samples, f.channels, f.bits, width, frameSamples,
                                                      options.interleaved);
                // The buffer is reused between frames and append_sample_bytes only appends, so it
                // has to be emptied first.
                frameBytes.clear();
                append_sample_bytes(frameBytes, frameSamples.data(), frameSamples.size(), f.bits);
                f.md5 = md5_hex(frameBytes.data(), frameBytes.size());
                all.update(frameBytes.data(), frameBytes.size());
                if (options.keepSamples) r.samples.insert(r.samples.end(), frameSamples.begin(), frameSamples.end());
                r.samplesPerChannel += samples;
            }
            if (f.crcStatus != FLACDEC_FRAME_CRC_OK) ++r.crcMismatches;
            r.layoutViolations += f.layoutViolations;
            r.bits = f.bits;
            r.channels = f.channels;
            r.rate = FLACDec_GetSampleRate(dec);
            r.frames.push_back(std::move(f));
            pos += consumed;
            window = options.window;
            continue;
        }
        if (result == 1 && consumed != 0) {  // a damaged frame: skip what it used
            pos += consumed;
            window = options.window;
            continue;
        }
        // Result 4, or result 1 with nothing consumed: the call needs more
        // input. A host with more data at hand offers a larger window.
        if (moreToOffer) {
            // A window of 1000 is retried at 2000, then 4000, from the same position, until it
            // covers the rest of the input.
            window = len * 2;
            continue;
        }
        // Reached only when the call already had all remaining input, so a wider window cannot
        // help.
        r.end = result == FLACDEC_RESULT_NO_SYNC ? LoopEnd::NoSync
                : result == 1                   ? LoopEnd::NeedsMoreInput
                                                : LoopEnd::NoProgress;
        break;
    }
    // Empty input skips the loop and arrives here with EndOfInput, position 0 and the MD5 of an
    // empty message.
    r.position = pos;
    r.md5 = all.finish_hex();
    return r;
}

// Uses EXPECT rather than ASSERT, so one run reports every broken condition.
void expect_clean_run(const HostLoopResult &r) {
    EXPECT_EQ(r.end, LoopEnd::EndOfInput);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.layoutViolations, 0u);
    EXPECT_EQ(r.crcMismatches, 0u);
    EXPECT_EQ(r.timelineBreaks, 0u);
}

const char *to_string(LoopEnd e) {
    switch (e) {
    case LoopEnd::EndOfInput: return "end of input";
    case LoopEnd::NoSync: return "no frame sync (result 4)";
    case LoopEnd::NeedsMoreInput: return "needs more input (result 1, consumed 0)";
    case LoopEnd::NoProgress: return "no progress";
    }
    return "?";
}

std::string HostLoopResult::summary() const {
    std::string s = std::to_string(frames.size()) + " frames, " + std::to_string(samplesPerChannel) +
                    " samples per channel, " + std::to_string(crcMismatches) + " CRC mismatches, " +
                    std::to_string(layoutViolations) + " layout violations, stopped at byte " +
                    std::to_string(position) + ": " + to_string(end);
    size_t shown = 0;
    for (const FailedCall &f : failures) {
        // With 11 failures, eight are listed and the ninth pass prints "3 more".
        if (++shown > 8) {
            s += "\n  ... " + std::to_string(failures.size() - 8) + " more failed calls";
            break;
        }
        s += "\n  call at byte " + std::to_string(f.callOffset) + " (" + std::to_string(f.inputSize) +
             " bytes): result " + std::to_string(f.result) + ", error " + std::to_string(f.error) +
             ", consumed " + std::to_string(f.consumed);
    }
    return s;
}

}  // namespace flacdec_test
