// SPDX-License-Identifier: BSD-3-Clause
#include "support/pcm.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/md5.h"

namespace flacdec_test {

namespace {

// splitmix64: small, fast and the same everywhere (std distributions are not).
struct Random {
    uint64_t s;
    // Multiplying by an odd constant keeps different seeds different, and the addition keeps seed
    // 0 from starting at state 0.
    explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // lies from -1 inclusive to 1 exclusive.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0; }
};

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

ChannelSignal music(double frequency, double level, uint32_t seed) {
    ChannelSignal s;
    s.wave = Wave::ToneAndNoise;
    s.frequency = frequency;
    s.level = level;
    s.seed = seed;
    return s;
}

ChannelSignal noise(double level, uint32_t seed) {
    ChannelSignal s;
    s.wave = Wave::Noise;
    s.level = level;
    s.seed = seed;
    return s;
}

ChannelSignal bursts(double level, uint32_t seed) {
    ChannelSignal s = noise(level, seed);
    s.wave = Wave::Bursts;
    return s;
}

ChannelSignal extremes(uint32_t seed) {
    ChannelSignal s;
    s.wave = Wave::Extremes;
    s.seed = seed;
    return s;
}

ChannelSignal silence() {
    ChannelSignal s;
    s.wave = Wave::Silence;
    return s;
}

// The value travels in `offset`; make_pcm leaves the wave itself at 0 and adds the offset
// afterwards.
ChannelSignal constant(int32_t value) {
    ChannelSignal s;
    s.wave = Wave::Constant;
    s.offset = value;
    return s;
}

ChannelSignal copy_of(unsigned channel) {
    ChannelSignal s;
    s.wave = Wave::CopyOf;
    s.source = channel;
    return s;
}

ChannelSignal negation_of(unsigned channel) {
    ChannelSignal s;
    s.wave = Wave::NegationOf;
    s.source = channel;
    return s;
}

ChannelSignal with_offset(ChannelSignal s, int32_t offset) {
    s.offset = offset;
    return s;
}

ChannelSignal with_wasted_bits(ChannelSignal s, unsigned bits) {
    s.wastedBits = bits;
    return s;
}

// Fills the channels one after another, because a copying channel reads samples already stored for
// an earlier one. Each sample is shaped by the wave, then offset, clipped and finally stripped of
// its wasted bits. The same arguments give the same noise on each run.
Pcm make_pcm(const PcmFormat &format, size_t frames, const std::vector<ChannelSignal> &signals) {
    if (format.bits < 4 || format.bits > 24 || format.channels < 1 || format.channels > 8 || signals.empty())
        throw std::invalid_argument("make_pcm: 4 to 24 bits, 1 to 8 channels, at least one signal");
    const unsigned ch = format.channels;
    // For 16 bits the range is -32768 to 32767.
    const int64_t maxV = (int64_t{1} << (format.bits - 1)) - 1;
    const int64_t minV = -maxV - 1;
    Pcm pcm;
    pcm.format = format;
    pcm.samples.assign(frames * ch, 0);
    for (unsigned c = 0; c < ch; ++c) {
        // A copy, so the variation below leaves the caller's signal unchanged.
        ChannelSignal s = signals[c % signals.size()];
        if (c >= signals.size()) {
            // With a single 440 Hz signal, channel 1 gets its seed raised by 7919 and a tone of
            // 497.2 Hz.
            s.seed += 7919u * c;
            s.frequency *= 1.0 + 0.13 * c;
        }
        // Also rules out channel 0 as a copy and a source beyond the last channel.
        if ((s.wave == Wave::CopyOf || s.wave == Wave::NegationOf) && s.source >= c)
            throw std::invalid_argument("make_pcm: a channel can only copy an earlier one");
        // A fresh generator per channel, so its noise does not depend on what other channels drew.
        Random rng(s.seed);
        const double amp = s.level * static_cast<double>(maxV);
        const double w = kTwoPi * s.frequency / static_cast<double>(format.rate);
        int64_t run = 0, runValue = 0;
        for (size_t i = 0; i < frames; ++i) {
            int64_t v = 0;
            const double t = static_cast<double>(i);
            switch (s.wave) {
            case Wave::Silence:
            case Wave::Constant:
                break;
            case Wave::ToneAndNoise:
                // The three weights add up to 1, so the sum stays within `amp`.
                v = std::llround(amp * (0.6 * std::sin(w * t) + 0.25 * std::sin(3.1 * w * t + 1.0) +
                                        0.15 * rng.unit()));
                break;
            case Wave::Noise:
                v = std::llround(amp * rng.unit());
                break;
            case Wave::Bursts:
                // Odd samples use the full level, even ones a thousandth of it.
                v = std::llround((i % 2 ? amp : amp / 1000.0) * rng.unit());
                break;
            case Wave::Extremes:
                if (run == 0) {
                    const uint64_t r = rng.next();
                    // The low three bits give a run of 1 to 8 samples. Higher bits of the same
                    // draw pick zero about one time in five, otherwise the maximum or minimum.
                    run = static_cast<int64_t>(1 + (r & 7));
                    runValue = (r >> 3) % 5 == 0 ? 0 : ((r >> 8) & 1) ? maxV : minV;
                }
                --run;
                v = runValue;
                break;
            case Wave::CopyOf:
                // Reads the finished sample, so the source's own offset, clipping and wasted bits
                // are included.
                v = pcm.samples[i * ch + s.source];
                break;
            case Wave::NegationOf:
                // At 16 bits, negating -32768 gives 32768, which the clamp below turns into 32767.
                v = -static_cast<int64_t>(pcm.samples[i * ch + s.source]);
                break;
            }
            v = std::clamp<int64_t>(v + s.offset, minV, maxV);
            if (s.wastedBits > 0 && s.wastedBits < format.bits) {
                // With 4 wasted bits 32767 becomes 32752 and -5 becomes -16. A count at or above
                // the sample width is ignored.
                v &= ~((int64_t{1} << s.wastedBits) - 1);  // rounds down, so never below the minimum
            }
            pcm.samples[i * ch + c] = static_cast<int32_t>(v);
        }
    }
    return pcm;
}

namespace {

void put16(std::vector<uint8_t> &o, uint32_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
void put_tag(std::vector<uint8_t> &o, const char *t) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(t[i]));
}

// The usual speaker masks (front pair, centre, LFE, back pair, side pair).
uint32_t channel_mask(unsigned channels) {
    // Indexed by channel count; entry 0 only fills the slot.
    static const uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return masks[channels];
}

}  // namespace

std::vector<uint8_t> wav_bytes(const Pcm &pcm) {
    const PcmFormat &f = pcm.format;
    const unsigned container = (f.bits + 7) / 8;
    // For example 12 bits take 2 bytes with a shift of 4, 20 bits take 3 with 4, and 24 bits take
    // 3 with 0.
    const unsigned shift = container * 8 - f.bits;  // WAVE keeps the valid bits at the top
    const bool extensible = f.channels > 2 || shift != 0 || container > 2;
    const uint32_t blockAlign = f.channels * container;
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * container);
    const uint32_t fmtBytes = extensible ? 40 : 16;
    std::vector<uint8_t> o;
    o.reserve(44 + 24 + dataBytes);
    put_tag(o, "RIFF");
    // Counts everything after this field: "WAVE", both chunks with their 8-byte headers, and the
    // pad byte if the data is odd. Plain PCM with even data gives 36 + dataBytes.
    put32(o, 4 + (8 + fmtBytes) + (8 + dataBytes + (dataBytes & 1)));
    put_tag(o, "WAVE");
    put_tag(o, "fmt ");
    put32(o, fmtBytes);
    put16(o, extensible ? 0xFFFE : 1);
    put16(o, f.channels);
    put32(o, f.rate);
    put32(o, f.rate * blockAlign);
    put16(o, blockAlign);
    put16(o, container * 8);
    if (extensible) {
        // The extension is 2 bytes of valid bits, 4 of mask and 16 of GUID. With this length field
        // and the 16 basic bytes it makes the 40 declared above.
        put16(o, 22);
        put16(o, f.bits);
        put32(o, channel_mask(f.channels));
        // KSDATAFORMAT_SUBTYPE_PCM
        static const uint8_t guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        o.insert(o.end(), guid, guid + 16);
    }
    put_tag(o, "data");
    put32(o, dataBytes);
    for (int32_t s : pcm.samples) {
        // A 12-bit -1 becomes 0xFFFFFFF0 and is written as F0 FF.
        uint32_t v = static_cast<uint32_t>(s) << shift;
        // Done after the shift, so the top bit of the byte flips: a 4-bit -8 is written as 0x00
        // and 0 as 0x80.
        if (container == 1) v ^= 0x80;  // 8-bit WAVE samples are unsigned
        for (unsigned b = 0; b < container; ++b) o.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    // RIFF chunks are aligned to two bytes; the pad is left out of the data chunk's own size.
    if (dataBytes & 1) o.push_back(0);
    return o;
}

// Unlike wav_bytes this does not shift: a 12-bit -1 is written sign-extended as FF FF.
void append_sample_bytes(std::vector<uint8_t> &out, const int32_t *samples, size_t count, unsigned bits) {
    const unsigned bytes = (bits + 7) / 8;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(samples[i]);
        for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
}

// Hashes the same byte layout as run_host_loop, so the two digests can be compared directly.
std::string pcm_md5(const Pcm &pcm) {
    std::vector<uint8_t> bytes;
    append_sample_bytes(bytes, pcm.samples.data(), pcm.samples.size(), pcm.format.bits);
    return md5_hex(bytes.data(), bytes.size());
}

}  // namespace flacdec_test
