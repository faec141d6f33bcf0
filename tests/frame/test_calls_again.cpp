// SPDX-License-Identifier: BSD-3-Clause
// A call that consumed nothing and asks to be made again, refused for room
// or cut by the end of its input, leaves no trace: the host's call again at
// the same byte, with the room then reported or with the whole input, gives
// what a plain instance gives at that call, and so does every call after it
// (results, counts, queries, frame positions, CRC status and samples). A
// refusal for room changes nothing that a later frame is judged by.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flacdec.h"
#include "instance/instance.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// Everything a host learns from one call and the queries right after it.
struct Outcome {
    uint32_t result = 0, error = 0, consumed = 0, samples = 0, outSize = 0;
    uint32_t channels = 0, bits = 0, rate = 0, block = 0, crcStatus = 0;
    uint64_t firstSample = UINT64_MAX;
    std::vector<uint8_t> pcm;  // what a delivered frame wrote
    bool operator==(const Outcome &) const = default;
};

std::string describe(const Outcome &o) {
    return "result " + std::to_string(o.result) + " error " + std::to_string(o.error) + " consumed " +
           std::to_string(o.consumed) + " samples " + std::to_string(o.samples) + " channels " +
           std::to_string(o.channels) + " block " + std::to_string(o.block) + " first sample " +
           std::to_string(o.firstSample) + " crc " + std::to_string(o.crcStatus);
}

constexpr uint32_t kLeft = 0xFFFFFFFFu;

bool asks_again(const Outcome &o) { return o.result == 1 && o.error == FLACDEC_ERR_BUFFER && o.consumed == 0; }

// A call again with more input at the same byte is what the host is to make:
// asked for, or no sync code yet with nothing to skip.
bool wants_more(const Outcome &o) {
    return asks_again(o) || (o.result == FLACDEC_RESULT_NO_SYNC && o.consumed == 0);
}

Outcome decode(FLACDecInstance *in, const uint8_t *data, uint32_t size, uint32_t room) {
    std::vector<uint8_t> out(room ? room : 1, 0xEE);
    Outcome o;
    o.outSize = room;
    o.result = FLACDec_DecodeFrame(in, data, size, &o.consumed, out.data(), &o.outSize, &o.samples, &o.error, nullptr);
    if (o.result == 0) {
        o.pcm.assign(out.begin(), out.begin() + o.outSize);
    } else if (!asks_again(o)) {
        o.outSize = 0;  // not part of a failure's contract
    } else if (room != 0 && o.outSize == room) {
        o.outSize = kLeft;  // a cut leaves it; a refusal for room sets 0
    }
    o.channels = FLACDec_GetNumChannels(in);
    o.bits = FLACDec_GetSampleSize(in);
    o.rate = FLACDec_GetSampleRate(in);
    o.block = FLACDec_GetBlockSize(in);
    o.crcStatus = FLACDec_GetFrameCrcStatus(in);
    if (FLACDec_GetFrameFirstSample(in, &o.firstSample) != 0) o.firstSample = UINT64_MAX;
    return o;
}

// What a later frame of the stream is judged by: the instance outside the
// reader (set up anew by every call), the current frame's header values (a
// refused frame's header stays readable through the queries, as the header
// of the frame being decoded) and the room that was refused.
struct Lasting {
    FLACDecStreamInfo streamInfo;
    FLACDecMetaData metaData;
    FLACDecStreamProgress progress;
    FLACDecDeliveredFrame delivered;
    FLACDecChannelState ch;
};

Lasting lasting(const FLACDecInstance *in) { return {in->streamInfo, in->metaData, in->progress, in->delivered, in->ch}; }

bool same_bytes(const Lasting &a, const Lasting &b) {
    // Compared field by field: padding bytes are not state.
    return std::memcmp(&a.streamInfo, &b.streamInfo, sizeof a.streamInfo) == 0 &&
           std::memcmp(&a.metaData, &b.metaData, sizeof a.metaData) == 0 &&
           a.progress.streamInfoValid == b.progress.streamInfoValid &&
           a.progress.metadataDone == b.progress.metadataDone &&
           a.progress.firstFrameSeen == b.progress.firstFrameSeen &&
           a.progress.metadataStatus == b.progress.metadataStatus &&
           a.progress.samplesNumbered == b.progress.samplesNumbered &&
           a.progress.framesNumbered == b.progress.framesNumbered &&
           a.progress.firstFrameBlock == b.progress.firstFrameBlock &&
           a.delivered.frameCrcStatus == b.delivered.frameCrcStatus &&
           a.delivered.hasFirstSample == b.delivered.hasFirstSample &&
           a.delivered.firstSample == b.delivered.firstSample &&
           a.delivered.codedNumber == b.delivered.codedNumber && a.delivered.nextSample == b.delivered.nextSample &&
           std::memcmp(&a.ch, &b.ch, sizeof a.ch) == 0;
}

// How the host makes each call.
enum class Host {
    Plain,       // the whole rest of the input, room for any frame
    RoomFirst,   // first no room at all, then the room reported, then room for any frame
    CutFirst,    // first cuts of the rest inside the bytes the call uses, then the whole rest
};

const char *name(Host h) {
    switch (h) {
    case Host::Plain: return "plain";
    case Host::RoomFirst: return "refused for room first";
    case Host::CutFirst: return "cut first";
    }
    return "?";
}

// The cuts of the input a cut host makes before the whole, from the bytes
// the plain call used: near the start (the header, or a first call's
// metadata), in the middle, in the last subframe, in the footer.
std::vector<uint32_t> cuts(uint32_t used) {
    std::vector<uint32_t> c;
    for (uint32_t k : {1u, 2u, 3u, 4u, 7u, used / 8, used / 2, used - 5, used - 2, used - 1})
        if (k < used && (c.empty() || k > c.back())) c.push_back(k);
    return c;
}

// Every call of a host over `stream`; `plain` (the plain host's calls) picks
// the cut points.
std::vector<Outcome> run(const std::vector<uint8_t> &stream, Host host, const std::vector<Outcome> &plain) {
    InstancePtr inst = make_instance();
    std::vector<Outcome> calls;
    size_t pos = 0;
    for (size_t k = 0; k <= stream.size(); ++k) {
        const uint8_t *at = stream.data() + pos;
        const uint32_t rest = static_cast<uint32_t>(stream.size() - pos);
        if (host == Host::RoomFirst) {
            const Lasting before = lasting(inst.get());
            Outcome o = decode(inst.get(), at, rest, 0);
            if (asks_again(o)) {
                EXPECT_EQ(o.outSize, 0u);
                // A call after the first: nothing changed that the frames after it rely on.
                if (k > 0) {
                    EXPECT_TRUE(same_bytes(before, lasting(inst.get()))) << "call " << k;
                }
                uint32_t room = 0, err = 0;
                EXPECT_EQ(FLACDec_GetOutputBuffSize(&room, inst.get(), &err), 0u);
                o = decode(inst.get(), at, rest, room);
                // The room reported is enough for the frame: only a cut asks again.
                if (asks_again(o) && k < plain.size() && !asks_again(plain[k]))
                    ADD_FAILURE() << "call " << k << ": the room reported, " << room << " bytes, was refused";
            }
            calls.push_back(o);
            if (o.result == FLACDEC_RESULT_NO_SYNC || o.consumed == 0) break;
            pos += o.consumed;
            continue;
        } else if (host == Host::CutFirst && k < plain.size() && plain[k].consumed > 0) {
            // The input grows, as a host's does while its data arrives, until
            // the call has its answer. Bytes before the frame that hold no
            // sync code are passed over as the host is told to.
            uint32_t skipped = 0;
            bool answered = false;
            for (uint32_t cut : cuts(plain[k].consumed)) {
                // Too short for a stream marker: not a FLAC stream.
                if (cut >= rest) break;  // the run has already parted from the plain one
                if (cut <= skipped || (k == 0 && cut < 4)) continue;
                const Lasting before = lasting(inst.get());
                Outcome early = decode(inst.get(), at + skipped, cut - skipped, kRoomForAnyFrame);
                if (early.result == FLACDEC_RESULT_NO_SYNC && early.consumed > 0) {
                    skipped += early.consumed;
                    continue;
                }
                if (!wants_more(early)) {
                    // Everything the answer rests on was in the cut: a frame
                    // refused before its end.
                    early.consumed += skipped;
                    EXPECT_TRUE(early == plain[k]) << "call " << k << " cut to " << cut << " bytes: "
                                                   << describe(early) << ", plain: " << describe(plain[k]);
                    calls.push_back(early);
                    answered = true;
                    break;
                }
                // The subframes read before the cut are the frame's own: what
                // later frames rely on is as it was.
                Lasting after = lasting(inst.get());
                after.ch = before.ch;
                if (k > 0) {
                    EXPECT_TRUE(same_bytes(before, after)) << "call " << k << " cut to " << cut;
                }
            }
            if (!answered) {
                Outcome o = decode(inst.get(), at + skipped, rest - skipped, kRoomForAnyFrame);
                o.consumed += skipped;
                calls.push_back(o);
            }
            if (calls.back().result == FLACDEC_RESULT_NO_SYNC || calls.back().consumed == 0) break;
            pos += calls.back().consumed;
            continue;
        }
        const Outcome o = decode(inst.get(), at, rest, kRoomForAnyFrame);
        calls.push_back(o);
        if (o.result == FLACDEC_RESULT_NO_SYNC || o.consumed == 0) break;
        pos += o.consumed;
    }
    return calls;
}

void expect_same_run(const std::vector<uint8_t> &stream, uint32_t firstError, uint64_t lastFirstSample) {
    const std::vector<Outcome> plain = run(stream, Host::Plain, {});
    ASSERT_FALSE(plain.empty());
    // The stream is what its case says: its first call's error, and where
    // its last frame is placed.
    EXPECT_EQ(plain[0].error, firstError);
    EXPECT_EQ(plain.back().firstSample, lastFirstSample);
    for (Host host : {Host::RoomFirst, Host::CutFirst}) {
        SCOPED_TRACE(name(host));
        const std::vector<Outcome> got = run(stream, host, plain);
        ASSERT_EQ(got.size(), plain.size());
        for (size_t k = 0; k < plain.size(); ++k)
            EXPECT_TRUE(got[k] == plain[k]) << "call " << k << ": " << describe(got[k]) << ", plain: "
                                            << describe(plain[k]);
    }
}

// ---- Streams ----

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

uint32_t size_code(uint32_t bits) { return bits == 8 ? 1 : bits == 12 ? 2 : bits == 16 ? 4 : bits == 20 ? 5 : 6; }

struct FrameSpec {
    uint32_t channels = 2, bits = 16, block = 1152;
    uint64_t number = 0;
    bool variable = false;
    bool damagedSubframe = false;  // the second subframe has a reserved type
    uint32_t crcDelta = 0;
};

// Verbatim subframes of a pattern that differs per frame and channel.
std::vector<uint8_t> frame(const FrameSpec &f) {
    FrameHeaderFields h;
    h.blockCode = 7;
    h.blockTail = f.block - 1;
    h.channelCode = f.channels - 1;
    h.sizeCode = size_code(f.bits);
    h.number = f.number;
    h.variable = f.variable;
    return build_frame(
        h,
        [&](BitWriter &w) {
            for (uint32_t c = 0; c < f.channels; ++c) {
                if (f.damagedSubframe && c == 1) {
                    w.bits(0x04, 8);  // type 2: reserved
                    for (uint32_t i = 0; i < f.block; ++i) w.bits(0x5A, 8);
                    continue;
                }
                std::vector<int32_t> s(f.block);
                const int32_t span = 1 << (f.bits - 1);
                for (uint32_t i = 0; i < f.block; ++i)
                    s[i] = static_cast<int32_t>((i * 37u + c * 1001u + static_cast<uint32_t>(f.number) * 7u) %
                                                static_cast<uint32_t>(span)) -
                           span / 2;
                verbatim_subframe(w, s, f.bits);
            }
        },
        f.crcDelta);
}

// A fixed-block-size stream of `frames`, numbered by frame, each changed by `edit`.
std::vector<uint8_t> fixed_stream(uint32_t minBlock, uint32_t maxBlock, uint32_t channels, uint32_t bits,
                                  uint32_t block, size_t frames, uint64_t total,
                                  const std::function<void(size_t, FrameSpec &)> &edit = {}) {
    std::vector<uint8_t> s = stream_header(minBlock, maxBlock, 44100, channels, bits, total);
    for (size_t k = 0; k < frames; ++k) {
        FrameSpec f{channels, bits, block, k};
        if (edit) edit(k, f);
        append(s, frame(f));
    }
    return s;
}

std::vector<uint8_t> encoded(const PcmFormat &format, size_t samples, const std::vector<std::string> &options) {
    const Pcm pcm = make_pcm(format, samples, {music(440.0, 0.5, 3), noise(0.3, 5)});
    const EncodeResult r = encode_flac(pcm, options);
    EXPECT_TRUE(r.ok) << r.message;
    return r.flac;
}

struct StreamCase {
    const char *name;
    bool needsEncoder;
    uint32_t firstError;       // of the first call
    uint64_t lastFirstSample;  // of the last frame
    std::function<std::vector<uint8_t>()> make;
};

const StreamCase kStreams[] = {
    {"EncodedStereo16", true, FLACDEC_SUCCESS, 16384,
     [] { return encoded({16, 2, 44100}, 4 * 4096 + 100, {"-5", "-b", "4096", "-T", "ARTIST=Someone"}); }},
    {"EncodedSurround24", true, FLACDEC_SUCCESS, 3456, [] { return encoded({24, 6, 48000}, 3 * 1152 + 7, {"-8", "-b", "1152"}); }},
    // The first frame after the metadata fails in a subframe, past the room
    // check; so does a later one.
    {"FramesFailingPastTheRoomCheck", false, FLACDEC_ERR_CORRUPT_FRAME, 4 * 1152,
     [] {
         return fixed_stream(1152, 1152, 2, 16, 1152, 5, 0,
                             [](size_t k, FrameSpec &f) { f.damagedSubframe = k == 0 || k == 3; });
     }},
    // STREAMINFO says 1,024 samples; the frames have 4,096: each is refused
    // for the room the stream's information gives.
    {"FramesLargerThanStreamInfoSays", false, FLACDEC_SUCCESS, 2 * 4096, [] { return fixed_stream(1024, 1024, 2, 24, 4096, 3, 0); }},
    // Frame numbers that are sample numbers (an early encoder's fixed-block
    // frames in a stream of different minimum and maximum block sizes): the
    // position of each frame rests on the ones before it.
    {"SampleNumbersInFixedFrames", false, FLACDEC_SUCCESS, 3 * 1152,
     [] {
         return fixed_stream(1152, 4608, 2, 16, 1152, 4, 4 * 1152,
                             [](size_t k, FrameSpec &f) { f.number = k * 1152; });
     }},
    // Variable block sizes, first samples in the headers.
    {"VariableBlockSizes", false, FLACDEC_SUCCESS, 4096 + 16 + 2000,
     [] {
         std::vector<uint8_t> s = stream_header(16, 4096, 44100, 1, 8);
         uint64_t first = 0;
         for (uint32_t block : {4096u, 16u, 2000u, 4096u}) {
             append(s, frame({1, 8, block, first, true}));
             first += block;
         }
         return s;
     }},
    // A frame whose CRC-16 does not match, delivered, between matching ones.
    {"FooterMismatch", false, FLACDEC_SUCCESS, 3 * 576,
     [] {
         return fixed_stream(576, 576, 3, 12, 576, 4, 0, [](size_t k, FrameSpec &f) { f.crcDelta = k == 1 ? 1 : 0; });
     }},
    // A chain that turns impossible after STREAMINFO (a second one, which does
    // not end it either): the first call takes the frames from after the
    // sound blocks.
    {"DamagedMetadata", false, FLACDEC_ERR_METADATA_DAMAGED, 2 * 1152,
     [] {
         std::vector<uint8_t> s = stream_header(1152, 1152, 44100, 2, 16);
         s[4] &= 0x7F;  // STREAMINFO is no longer the last block
         std::vector<uint8_t> again = stream_header(1152, 1152, 44100, 2, 16);
         again[4] &= 0x7F;  // nor this one: the chain does not end before the frames
         append(s, std::vector<uint8_t>(again.begin() + 4, again.end()));
         for (uint64_t k = 0; k < 3; ++k) append(s, frame({2, 16, 1152, k}));
         return s;
     }},
};

TEST(CallsAgain, AfterARefusalForRoomOrACutTheCallAgainGoesOnAsAPlainInstance) {
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.name);
        if (c.needsEncoder && !flac_available()) {
            std::printf("skipping %s: %s\n", c.name, flac_skip_message().c_str());
            continue;
        }
        const std::vector<uint8_t> stream = c.make();
        ASSERT_FALSE(stream.empty());
        expect_same_run(stream, c.firstError, c.lastFirstSample);
    }
}

// A header that the input ends inside is cut whatever the reader makes of
// the bytes it lacks: however those would read, the frame record keeps the
// frame before it (the queries report that one), and the whole frame then
// decodes. Frame numbers vary the header's CRC-8, so that some cut headers
// would pass on the bytes the reader supplies past the input's end.
TEST(CallsAgain, AHeaderCutBeforeItsTailsChangesNothing) {
    constexpr uint32_t kRoom = 4096;  // both frames' output
    std::vector<uint8_t> first = stream_header(16, 4608, 44100, 2, 16);
    FrameHeaderFields h0;
    h0.blockCode = 8;  // 256
    append(first, build_frame(h0, [](BitWriter &w) {
        for (int c = 0; c < 2; ++c) verbatim_subframe(w, std::vector<int32_t>(256, 100 * c - 7), 16);
    }));
    InstancePtr inst = make_instance();
    for (uint32_t number = 1; number < 1500; ++number) {
        FrameHeaderFields h;
        h.blockCode = 1;  // 192
        h.rateCode = 12;  // a tail of kHz: 48
        h.rateTail = 48;
        h.number = number;
        BitWriter head;
        write_frame_header(head, h);
        const size_t tails = 2;  // the rate tail and the CRC-8
        const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) {
            for (int c = 0; c < 2; ++c) verbatim_subframe(w, std::vector<int32_t>(192, static_cast<int32_t>(number) - c), 16);
        });
        uint32_t initError = 0;
        ASSERT_EQ(FLACDec_Init(inst.get(), &initError), 0u);
        Outcome o = decode(inst.get(), first.data(), static_cast<uint32_t>(first.size()), kRoom);
        ASSERT_EQ(o.result, 0u);
        for (uint32_t room : {0u, kRoom}) {
            o = decode(inst.get(), f.data(), static_cast<uint32_t>(head.size() - tails), room);
            ASSERT_TRUE(asks_again(o)) << "frame number " << number << ": " << describe(o);
            ASSERT_EQ(o.block, 256u) << "frame number " << number;
            ASSERT_EQ(o.rate, 44100u) << "frame number " << number;
            uint32_t reported = 0, err = 0;
            ASSERT_EQ(FLACDec_GetOutputBuffSize(&reported, inst.get(), &err), 0u);
            ASSERT_EQ(reported, frame_room(2, 4608, 16)) << "frame number " << number;
        }
        o = decode(inst.get(), f.data(), static_cast<uint32_t>(f.size()), kRoom);
        ASSERT_EQ(o.result, 0u) << "frame number " << number << ": " << describe(o);
        EXPECT_EQ(o.rate, 48000u);
        EXPECT_EQ(o.samples, 192u);
    }
}

// Input that ends with a 0xFF ends where the next frame's sync code may
// begin: the calls that pass over what came before it, a stretch without a
// frame or a damaged frame read to the input's end, leave that byte for the
// call with more input, which then finds the frame.
TEST(CallsAgain, AFinal0xFFIsLeftForTheCallWithMoreInput) {
    std::vector<uint8_t> header = stream_header(1152, 1152, 44100, 2, 16);
    // STREAMINFO's maximum frame size (bytes 8 + 7 to 8 + 9): 900 bytes.
    header[15] = 0;
    header[16] = 900 >> 8;
    header[17] = 900 & 0xFF;
    const std::vector<uint8_t> next = frame({2, 16, 1152, 2});
    FrameHeaderFields h;
    h.blockCode = 4;  // 1152
    h.number = 1;
    // Fixed order 0 with one Rice partition of parameter 0: the zeros after
    // it read as one endless unary code.
    std::vector<uint8_t> damaged = build_frame(h, [](BitWriter &w) { w.bits(0x10, 8).bits(0, 2).bits(0, 4).bits(0, 4); });
    damaged.resize(damaged.size() + 5000, 0);
    std::vector<uint8_t> junk(3000, 0x11);

    struct Case {
        const char *name;
        std::vector<uint8_t> before;  // what precedes the next frame
        uint32_t result, error;
    };
    const Case cases[] = {
        {"NoFrame", junk, FLACDEC_RESULT_NO_SYNC, FLACDEC_ERR_END_OF_DATA},
        {"DamagedFrameReadToTheEnd", damaged, 1, FLACDEC_ERR_CORRUPT_FRAME},
    };
    for (const Case &c : cases) {
        for (uint32_t tail : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << tail << " bytes of the next frame");
            InstancePtr inst = make_instance();
            std::vector<uint8_t> out(kRoomForAnyFrame);
            // The stream's first frame, on the first call, sets the stream up.
            std::vector<uint8_t> first = header;
            append(first, frame({2, 16, 1152, 0}));
            uint32_t consumed = 0, outSize = kRoomForAnyFrame, samples = 0, err = 0;
            ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), first.data(), static_cast<uint32_t>(first.size()), &consumed,
                                          out.data(), &outSize, &samples, &err, nullptr),
                      0u);
            ASSERT_EQ(consumed, first.size());

            std::vector<uint8_t> input = c.before;
            input.insert(input.end(), next.begin(), next.begin() + tail);
            outSize = kRoomForAnyFrame;
            const uint32_t result = FLACDec_DecodeFrame(inst.get(), input.data(), static_cast<uint32_t>(input.size()),
                                                        &consumed, out.data(), &outSize, &samples, &err, nullptr);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(err, c.error);
            // The sync code's bytes are not consumed.
            ASSERT_LE(consumed, c.before.size());
            EXPECT_GE(consumed + 4, c.before.size());

            // More input from where the host resumes: the frame.
            std::vector<uint8_t> more(c.before.begin() + consumed, c.before.end());
            append(more, next);
            outSize = kRoomForAnyFrame;
            ASSERT_EQ(FLACDec_DecodeFrame(inst.get(), more.data(), static_cast<uint32_t>(more.size()), &consumed,
                                          out.data(), &outSize, &samples, &err, nullptr),
                      0u)
                << FLACDec_ErrorString(err);
            EXPECT_EQ(consumed, more.size());
            EXPECT_EQ(samples, 1152u);
            uint64_t firstSample = 0;
            ASSERT_EQ(FLACDec_GetFrameFirstSample(inst.get(), &firstSample), 0u);
            EXPECT_EQ(firstSample, 2u * 1152);
        }
    }
}

}  // namespace
