// SPDX-License-Identifier: BSD-3-Clause
// Deterministic synthetic PCM for round trips through the `flac` encoder:
// tones, noise, full-scale extremes, silence, DC offsets, channels that copy
// or negate another, wasted low bits; and a WAV writer for 4 to 24 bits and
// 1 to 8 channels. Samples are signed, at the stream's own bit depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flacdec_test {

struct PcmFormat {
    unsigned bits = 16;      // 4 to 24
    unsigned channels = 2;   // 1 to 8
    uint32_t rate = 44100;
};

enum class Wave {
    Silence,
    ToneAndNoise,  // two sines and some noise, roughly like music
    Noise,         // uniform white noise
    Bursts,        // noise whose level swaps between `level` and almost nothing every sample
    Extremes,      // runs of full-scale minimum and maximum
    Constant,      // `offset` only
    CopyOf,        // channel `source` exactly
    NegationOf,    // minus channel `source` (its minimum becomes the maximum)
};

struct ChannelSignal {
    Wave wave = Wave::ToneAndNoise;
    double level = 0.5;        // amplitude as a fraction of full scale
    double frequency = 440.0;  // Hz
    int32_t offset = 0;        // DC offset added to the wave (result clipped to the range)
    unsigned source = 0;       // for CopyOf and NegationOf: an earlier channel
    unsigned wastedBits = 0;   // this many low bits are zero in every sample
    uint32_t seed = 1;         // noise seed
};

ChannelSignal music(double frequency = 440.0, double level = 0.5, uint32_t seed = 1);
ChannelSignal noise(double level = 0.5, uint32_t seed = 1);
ChannelSignal bursts(double level = 0.9, uint32_t seed = 1);
ChannelSignal extremes(uint32_t seed = 1);
ChannelSignal silence();
ChannelSignal constant(int32_t value);
ChannelSignal copy_of(unsigned channel);
ChannelSignal negation_of(unsigned channel);
ChannelSignal with_offset(ChannelSignal s, int32_t offset);
ChannelSignal with_wasted_bits(ChannelSignal s, unsigned bits);

struct Pcm {
    PcmFormat format;
    std::vector<int32_t> samples;  // interleaved by channel
    size_t frames() const { return format.channels ? samples.size() / format.channels : 0; }
};

// `signals` gives channel c its signal; when it has fewer entries than there
// are channels, channel c takes signals[c % size] with its seed and frequency
// varied, so that no two channels are alike by accident.
Pcm make_pcm(const PcmFormat &format, size_t frames, const std::vector<ChannelSignal> &signals);

// A RIFF/WAVE file: plain PCM for 8 or 16 bits and up to two channels,
// WAVE_FORMAT_EXTENSIBLE (valid bits, channel mask) otherwise.
std::vector<uint8_t> wav_bytes(const Pcm &pcm);

// FLAC's MD5 layout: each sample little-endian in ceil(bits / 8) bytes.
void append_sample_bytes(std::vector<uint8_t> &out, const int32_t *samples, size_t count,
                         unsigned bits);
std::string pcm_md5(const Pcm &pcm);

}  // namespace flacdec_test
