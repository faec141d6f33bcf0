// SPDX-License-Identifier: BSD-3-Clause
// Damage sweeps over the first frames of corpus streams of several shapes:
// truncation at every byte of the metadata and around every frame boundary,
// single-bit flips at every bit of every frame header, at sampled bits of
// the subframes and through the metadata bodies after STREAMINFO, 64-byte
// overwrites, a frame duplicated, two frames swapped.
// After any single-point damage, a host that advances by the consumed counts
// gets every frame the damage did not touch bit-exact and in order, and every
// other frame it is given is flagged by its CRC-16. Each damaged stream lies
// in an allocation of exactly its size, so the sanitizer build proves that no
// call reads outside its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "flacdec.h"
#include "support/corpus.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

struct Shape {
    const char *name;
    const char *file;
    size_t frames;  // how many of the stream's first frames the sweeps use
};

const Shape kShapes[] = {
    {"Stereo16", "subset/01 - blocksize 4096.flac", 8},
    {"Stereo24", "subset/28 - high resolution audio, default settings.flac", 6},
    {"EightChannels", "subset/43 - 8 channels (7.1).flac", 6},
    {"VariableBlockSize", "subset/24 - variable blocksize file created with flake revision 264.flac", 16},
    {"LargePicture", "subset/56 - JPG PICTURE.flac", 6},
};

// One decoder and one output buffer for every run of a sweep; each run
// starts from FLACDec_Create and FLACDec_Init, as a fresh host would.
struct Host {
    InstancePtr inst = make_instance();
    std::vector<uint8_t> out = std::vector<uint8_t>(kRoomForAnyFrame);
};

struct Frame {
    size_t start, end;
    uint32_t crc;
    std::vector<uint8_t> pcm;  // the decoder's output for it
};

struct RunResult {
    std::vector<Frame> frames;  // delivered with result 0
    bool stuck = false;         // no progress, or a consumed count beyond the input
};

// The host loop: every call gets the rest of the input, advances by the
// consumed count after a frame or a refused one, and stops when a call needs
// more input than there is (result 1 with nothing consumed, or result 4).
RunResult run(Host &h, const uint8_t *data, size_t size, size_t maxFrames = SIZE_MAX) {
    RunResult r;
    uint32_t err = 0;
    FLACDec_Create(h.inst.get(), &err);
    FLACDec_Init(h.inst.get(), &err);
    size_t pos = 0;
    for (size_t calls = 0; pos < size && r.frames.size() < maxFrames; ++calls) {
        if (calls > size + 16) {
            r.stuck = true;
            break;
        }
        const uint32_t len = static_cast<uint32_t>(size - pos);
        uint32_t consumed = 0, outSize = static_cast<uint32_t>(h.out.size()), samples = 0;
        const uint32_t result = FLACDec_DecodeFrame(h.inst.get(), data + pos, len, &consumed, h.out.data(), &outSize,
                                                    &samples, &err, nullptr);
        if (result == 0 || (result == 1 && consumed != 0)) {
            if (consumed == 0 || consumed > len) {
                r.stuck = true;
                break;
            }
        } else {
            break;
        }
        if (result == 0) {
            r.frames.push_back({pos, pos + consumed, FLACDec_GetFrameCrcStatus(h.inst.get()),
                                std::vector<uint8_t>(h.out.begin(), h.out.begin() + outSize)});
        }
        pos += consumed;
    }
    return r;
}

// A stream cut after its first frames, with their undamaged decode.
struct Reference {
    std::vector<uint8_t> bytes;
    size_t metadataEnd = 0;
    std::vector<size_t> blockHeaders;  // offsets of the metadata block headers
    std::vector<Frame> frames;
};

const Reference &reference(const Shape &s) {
    static std::map<std::string, Reference> cache;
    auto it = cache.find(s.name);
    if (it != cache.end()) return it->second;
    Reference ref;
    const std::vector<uint8_t> file = read_file(corpus_dir() + "/" + s.file);
    uint32_t needed = 0, err = 0;
    if (FLACDec_GetStreamHeaderSize(file.data(), static_cast<uint32_t>(file.size()), &needed, &err) != 0)
        throw std::runtime_error("no stream header");
    ref.metadataEnd = needed;
    for (size_t at = 4; at < ref.metadataEnd;) {
        ref.blockHeaders.push_back(at);
        at += 4 + ((size_t{file[at + 1]} << 16) | (size_t{file[at + 2]} << 8) | file[at + 3]);
    }
    Host h;
    const RunResult first = run(h, file.data(), file.size(), s.frames);
    if (first.frames.size() != s.frames) throw std::runtime_error("too few frames");
    ref.bytes.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(first.frames.back().end));
    ref.frames = run(h, ref.bytes.data(), ref.bytes.size()).frames;
    // The first frame's call began at the stream's first byte.
    if (!ref.frames.empty()) ref.frames[0].start = ref.metadataEnd;
    return cache.emplace(s.name, std::move(ref)).first->second;
}

// Where an original frame lies in a damaged stream, and whether the damage
// touched any of its bytes.
struct Placement {
    size_t start, end, original;
    bool touched;
};

struct Damage {
    std::string what;
    std::vector<uint8_t> bytes;
    std::vector<Placement> layout;
};

std::vector<Placement> layout_of(const Reference &ref) {
    std::vector<Placement> v;
    for (size_t k = 0; k < ref.frames.size(); ++k) v.push_back({ref.frames[k].start, ref.frames[k].end, k, false});
    return v;
}

void touch(std::vector<Placement> &layout, size_t from, size_t to) {
    for (Placement &p : layout) p.touched = p.touched || (p.start < to && from < p.end);
}

struct Tally {
    size_t points = 0, untouched = 0, survived = 0, unflagged = 0, stuck = 0;
    std::vector<std::string> faults;

    void add(const Damage &d, const RunResult &r, const Reference &ref) {
        ++points;
        std::map<size_t, const Placement *> byEnd;
        for (const Placement &p : d.layout) {
            if (p.touched) continue;
            ++untouched;
            byEnd[p.end] = &p;
        }
        size_t lost = byEnd.size(), bad = 0;
        for (const Frame &f : r.frames) {
            auto it = byEnd.find(f.end);
            if (it != byEnd.end() && f.crc == FLACDEC_FRAME_CRC_OK && f.pcm == ref.frames[it->second->original].pcm) {
                byEnd.erase(it);
                --lost;
                ++survived;
            } else if (f.crc != FLACDEC_FRAME_CRC_MISMATCH) {
                ++bad;
            }
        }
        unflagged += bad;
        if (r.stuck) ++stuck;
        if ((lost || bad || r.stuck) && faults.size() < 10) {
            std::ostringstream os;
            os << d.what << ": " << lost << " untouched frames lost, " << bad << " unflagged frames"
               << (r.stuck ? ", no progress" : "");
            faults.push_back(os.str());
        }
    }
};

enum class Sweep { Truncation, HeaderBits, SubframeBits, MetadataBits, Overwrites, Rearranged };

const char *name_of(Sweep s) {
    switch (s) {
    case Sweep::Truncation: return "Truncation";
    case Sweep::HeaderBits: return "HeaderBits";
    case Sweep::SubframeBits: return "SubframeBits";
    case Sweep::MetadataBits: return "MetadataBits";
    case Sweep::Overwrites: return "Overwrites";
    case Sweep::Rearranged: return "Rearranged";
    }
    return "?";
}

// Sampled positions: a fixed seed per shape and sweep, so that every run of
// the suite tries the same damage.
std::mt19937 rng_for(const Shape &s, Sweep w) {
    std::seed_seq seq(s.name, s.name + std::strlen(s.name));
    std::mt19937 g(seq);
    g.discard(static_cast<unsigned>(w) * 7);
    return g;
}

constexpr size_t kSubframeBits = 3000;  // sampled flips per stream
constexpr size_t kOverwrites = 400;
constexpr size_t kHeaderSpan = 16;     // bytes flipped bit by bit at a frame's start: the header and more

template <class Each>
void for_each_damage(const Shape &s, Sweep w, const Reference &ref, Each &&each) {
    const std::vector<uint8_t> &b = ref.bytes;
    const size_t audioStart = ref.metadataEnd, size = b.size();
    std::mt19937 rng = rng_for(s, w);
    auto flip = [&](size_t bit) {
        Damage d{"bit " + std::to_string(bit) + " flipped", b, layout_of(ref)};
        d.bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        touch(d.layout, bit / 8, bit / 8 + 1);
        each(d);
    };
    switch (w) {
    case Sweep::Truncation: {
        std::vector<size_t> cuts;
        // Every byte of the metadata, or of its block headers and a sample of
        // a large body's bytes.
        for (size_t i = 0; i < audioStart; ++i) {
            bool nearHeader = i < 64 || i + 16 >= audioStart;
            for (size_t h : ref.blockHeaders) nearHeader = nearHeader || (i + 4 >= h && i < h + 12);
            if (audioStart <= 20000 || nearHeader || i % 97 == 0) cuts.push_back(i);
        }
        // Around every frame boundary, and through the first frame's header.
        for (const Frame &f : ref.frames) {
            for (size_t i = f.start > 4 ? f.start - 4 : 0; i <= f.start + kHeaderSpan && i < size; ++i)
                if (i >= audioStart) cuts.push_back(i);
            for (size_t i = f.end - 4; i < f.end; ++i) cuts.push_back(i);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t cut : cuts) {
            Damage d{"cut at byte " + std::to_string(cut), std::vector<uint8_t>(b.begin(), b.begin() + cut),
                     layout_of(ref)};
            touch(d.layout, cut, SIZE_MAX);
            each(d);
        }
        break;
    }
    case Sweep::HeaderBits:
        for (size_t k = 0; k < ref.frames.size(); ++k)
            for (size_t bit = 8 * ref.frames[k].start; bit < 8 * (ref.frames[k].start + kHeaderSpan); ++bit) flip(bit);
        break;
    case Sweep::SubframeBits:
        for (size_t i = 0; i < kSubframeBits; ++i)
            flip(8 * audioStart + rng() % (8 * (size - audioStart)));
        break;
    case Sweep::MetadataBits:
        // Bodies of the blocks after STREAMINFO (tags, seek points, padding,
        // pictures): every bit of the first 128 bytes of each, and a sample
        // beyond. Whatever their lengths inside say, the frames are not lost.
        for (size_t i = 1; i < ref.blockHeaders.size(); ++i) {
            const size_t from = ref.blockHeaders[i] + 4;
            const size_t to = i + 1 < ref.blockHeaders.size() ? ref.blockHeaders[i + 1] : audioStart;
            for (size_t bit = 8 * from; bit < 8 * std::min(to, from + 128); ++bit) flip(bit);
            if (to > from + 128)
                for (size_t j = 0; j < 200; ++j) flip(8 * (from + 128) + rng() % (8 * (to - from - 128)));
        }
        break;
    case Sweep::Overwrites: {
        // Through the frames, and inside metadata bodies other than STREAMINFO
        // (whose loss loses the stream).
        std::vector<std::pair<size_t, size_t>> spans{{audioStart, size}};
        for (size_t i = 1; i < ref.blockHeaders.size(); ++i) {
            const size_t from = ref.blockHeaders[i] + 4;
            const size_t to = i + 1 < ref.blockHeaders.size() ? ref.blockHeaders[i + 1] : audioStart;
            if (to >= from + 64) spans.push_back({from, to});
        }
        for (size_t i = 0; i < kOverwrites; ++i) {
            const auto [from, to] = spans[i % 4 == 3 && spans.size() > 1 ? 1 + (i / 4) % (spans.size() - 1) : 0];
            const size_t at = from + rng() % (to - from - 63);
            Damage d{"64 bytes overwritten at " + std::to_string(at), b, layout_of(ref)};
            for (size_t j = 0; j < 64; ++j) d.bytes[at + j] = static_cast<uint8_t>(rng());
            touch(d.layout, at, at + 64);
            each(d);
        }
        break;
    }
    case Sweep::Rearranged:
        for (size_t k = 0; k < ref.frames.size(); ++k) {
            const Frame &f = ref.frames[k];
            const size_t len = f.end - f.start;
            Damage d{"frame " + std::to_string(k) + " duplicated", b, {}};
            d.bytes.insert(d.bytes.begin() + static_cast<std::ptrdiff_t>(f.end), b.begin() + f.start,
                           b.begin() + f.end);
            for (Placement p : layout_of(ref)) {
                if (p.original > k) p.start += len, p.end += len;
                d.layout.push_back(p);
                if (p.original == k) d.layout.push_back({f.end, f.end + len, k, false});
            }
            each(d);
            if (k + 1 == ref.frames.size()) break;
            const Frame &g = ref.frames[k + 1];
            Damage e{"frames " + std::to_string(k) + " and " + std::to_string(k + 1) + " swapped", {}, layout_of(ref)};
            e.bytes.assign(b.begin(), b.begin() + f.start);
            e.bytes.insert(e.bytes.end(), b.begin() + g.start, b.begin() + g.end);
            e.bytes.insert(e.bytes.end(), b.begin() + f.start, b.begin() + f.end);
            e.bytes.insert(e.bytes.end(), b.begin() + g.end, b.end());
            e.layout[k] = {f.start, f.start + (g.end - g.start), k + 1, false};
            e.layout[k + 1] = {f.start + (g.end - g.start), g.end, k, false};
            each(e);
        }
        break;
    }
}

struct SweepCase {
    size_t shape;
    Sweep sweep;
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << kShapes[c.shape].name << " " << name_of(c.sweep); }

class DamageSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(DamageSweep, UntouchedFramesSurviveAndEveryOtherFrameIsFlagged) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    const Shape &s = kShapes[GetParam().shape];
    const Reference &ref = reference(s);
    ASSERT_EQ(ref.frames.size(), s.frames);
    for (const Frame &f : ref.frames) ASSERT_EQ(f.crc, FLACDEC_FRAME_CRC_OK);
    Host h;
    Tally t;
    for_each_damage(s, GetParam().sweep, ref, [&](const Damage &d) {
        // Exactly the damaged stream's size, so that a read beyond it is caught.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[d.bytes.size() + (d.bytes.empty() ? 1 : 0)]);
        if (!d.bytes.empty()) std::memcpy(exact.get(), d.bytes.data(), d.bytes.size());
        t.add(d, run(h, exact.get(), d.bytes.size()), ref);
    });
    std::ostringstream summary;
    summary << s.name << " " << name_of(GetParam().sweep) << ": " << t.points << " damage points, " << t.survived
            << " of " << t.untouched << " untouched frames survived, " << t.unflagged
            << " unflagged frames that are not original ones";
    std::cout << "[ sweep    ] " << summary.str() << "\n";
    RecordProperty("points", static_cast<int>(t.points));
    RecordProperty("untouched", static_cast<int>(t.untouched));
    RecordProperty("survived", static_cast<int>(t.survived));
    RecordProperty("unflagged", static_cast<int>(t.unflagged));
    std::string faults;
    for (const std::string &f : t.faults) faults += "\n  " + f;
    EXPECT_EQ(t.survived, t.untouched) << summary.str() << faults;
    EXPECT_EQ(t.unflagged, 0u) << summary.str() << faults;
    EXPECT_EQ(t.stuck, 0u) << summary.str() << faults;
    EXPECT_GT(t.points, 0u);
}

std::vector<SweepCase> sweep_cases() {
    std::vector<SweepCase> v;
    for (size_t s = 0; s < std::size(kShapes); ++s)
        for (Sweep w : {Sweep::Truncation, Sweep::HeaderBits, Sweep::SubframeBits, Sweep::MetadataBits,
                        Sweep::Overwrites, Sweep::Rearranged})
            v.push_back({s, w});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamageSweep, testing::ValuesIn(sweep_cases()),
                         [](const testing::TestParamInfo<SweepCase> &i) {
                             return std::string(kShapes[i.param.shape].name) + "_" + name_of(i.param.sweep);
                         });

}  // namespace
