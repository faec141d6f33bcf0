// SPDX-License-Identifier: BSD-3-Clause
// The flacdeclib GStreamer element in real pipelines,
// filesrc ! flacparse ! flacdeclib ! appsink, and appsrc ! flacdeclib !
// appsink as a demuxer feeds it: bit-exact against STREAMINFO's signature,
// flushing accurate seeks against the whole decode, damaged and truncated
// streams, several frames to a buffer, eight channels, caps that follow the
// frames and downstream, frames larger than STREAMINFO says (also after new
// codec data mid-stream), tags, and every buffer's time against the frames'.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/flac_encoder.h"
#include "support/frame_builder.h"
#include "support/host_loop.h"
#include "support/md5.h"
#include "support/pcm.h"

using namespace flacdec_test;

namespace {

// One output buffer: where the element put it and how many samples it holds.
struct Stamp {
    GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    uint64_t samples = 0;  // per channel
    int channels = 0;      // of its caps
};

struct Pipeline {
    bool eos = false;
    std::string error;         // of the pipeline, if it failed
    int decoderWarnings = 0;   // warnings the element posted
    GstAudioFormat format = GST_AUDIO_FORMAT_UNKNOWN, lastFormat = GST_AUDIO_FORMAT_UNKNOWN;
    int channels = 0, rate = 0;
    uint64_t channelMask = 0;
    std::vector<int32_t> samples;  // interleaved, at the stream's depth
    GstClockTime firstPts = GST_CLOCK_TIME_NONE;
    std::vector<Stamp> stamps;
    std::string artist, title, date;  // the last tags the sink saw
};

// Container samples back to the stream's depth: what FLAC's MD5 covers.
void take_samples(Pipeline &r, GstAudioFormat format, const uint8_t *p, size_t n, unsigned bits) {
    if (format == GST_AUDIO_FORMAT_S16LE) {
        for (size_t i = 0; i + 2 <= n; i += 2) {
            int16_t s;
            std::memcpy(&s, p + i, 2);
            r.samples.push_back(s >> (16 - bits));
        }
    } else {
        const unsigned shift = format == GST_AUDIO_FORMAT_S32LE ? 32 - bits : 24 - bits;
        for (size_t i = 0; i + 4 <= n; i += 4) {
            int32_t s;
            std::memcpy(&s, p + i, 4);
            r.samples.push_back(s >> shift);
        }
    }
}

void read_bus(GstElement *pipeline, Pipeline &r, bool untilEos) {
    GstBus *bus = gst_element_get_bus(pipeline);
    for (;;) {
        GstMessage *m = gst_bus_timed_pop_filtered(
            bus, untilEos ? 30 * GST_SECOND : 0,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_TAG));
        if (!m) break;
        const GstMessageType type = GST_MESSAGE_TYPE(m);
        if (type == GST_MESSAGE_WARNING && std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) == "dec") {
            ++r.decoderWarnings;
        } else if (type == GST_MESSAGE_TAG) {
            GstTagList *tags = nullptr;
            gst_message_parse_tag(m, &tags);
            for (auto [tag, into] : {std::pair{GST_TAG_ARTIST, &r.artist}, std::pair{GST_TAG_TITLE, &r.title}}) {
                gchar *value = nullptr;
                if (gst_tag_list_get_string(tags, tag, &value)) *into = value;
                g_free(value);
            }
            GstDateTime *date = nullptr;
            if (gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &date)) {
                gchar *text = gst_date_time_to_iso8601_string(date);
                r.date = text ? text : "";
                g_free(text);
                gst_date_time_unref(date);
            }
            gst_tag_list_unref(tags);
        } else if (type == GST_MESSAGE_ERROR) {
            GError *e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            r.error = e ? e->message : "error";
            g_clear_error(&e);
            gst_message_unref(m);
            break;
        } else if (type == GST_MESSAGE_EOS) {
            r.eos = true;
            gst_message_unref(m);
            break;
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
}

// Every sample the sink gets, with the caps of the first (and the channel
// count and format of the last: they may change on the way) and each
// buffer's stamp; afterFirst runs once the first buffer is in.
void pull_samples(GstAppSink *app, Pipeline &r, unsigned bits, const std::function<void()> &afterFirst = {}) {
    for (;;) {
        GstSample *s = gst_app_sink_pull_sample(app);
        if (!s) break;
        GstAudioInfo info;
        gst_audio_info_init(&info);
        if (gst_audio_info_from_caps(&info, gst_sample_get_caps(s))) {
            if (r.format == GST_AUDIO_FORMAT_UNKNOWN) {
                r.format = GST_AUDIO_INFO_FORMAT(&info);
                r.rate = GST_AUDIO_INFO_RATE(&info);
                gst_audio_channel_positions_to_mask(info.position, GST_AUDIO_INFO_CHANNELS(&info), FALSE,
                                                    &r.channelMask);
            }
            r.channels = GST_AUDIO_INFO_CHANNELS(&info);
            r.lastFormat = GST_AUDIO_INFO_FORMAT(&info);
        }
        GstBuffer *b = gst_sample_get_buffer(s);
        if (r.firstPts == GST_CLOCK_TIME_NONE) r.firstPts = GST_BUFFER_PTS(b);
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            const size_t before = r.samples.size();
            take_samples(r, r.lastFormat, map.data, map.size, bits);
            r.stamps.push_back({GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b),
                                r.channels ? (r.samples.size() - before) / static_cast<unsigned>(r.channels) : 0,
                                r.channels});
            gst_buffer_unmap(b, &map);
        }
        gst_sample_unref(s);
        if (afterFirst && r.stamps.size() == 1) afterFirst();
    }
}

// The whole pipeline over `path`; with a seek time, a flushing accurate seek
// there once the pipeline is paused, and the samples from it on.
// maxErrors: the decoder's max-errors, when not below 0. sinkCaps: a caps
// filter between the decoder and the sink, when given; laterCaps: the
// filter's caps from the second buffer on (the sink holding one at a time,
// so that the change comes mid-stream).
Pipeline decode(const std::string &path, unsigned bits, GstClockTime seek = GST_CLOCK_TIME_NONE, int maxErrors = -1,
                const char *sinkCaps = nullptr, const char *laterCaps = nullptr) {
    Pipeline r;
    GstElement *pipeline = gst_pipeline_new("p");
    GstElement *src = gst_element_factory_make("filesrc", nullptr);
    GstElement *parse = gst_element_factory_make("flacparse", nullptr);
    GstElement *dec = gst_element_factory_make("flacdeclib", "dec");
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !src || !parse || !dec || !filter || !sink) {
        r.error = "missing element (flacparse: gstreamer1.0-plugins-good; flacdeclib: the build's plugin)";
        return r;
    }
    g_object_set(src, "location", path.c_str(), nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    if (maxErrors >= 0) g_object_set(dec, "max-errors", maxErrors, nullptr);
    auto filter_to = [filter](const char *text) {
        GstCaps *caps = gst_caps_from_string(text);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    };
    if (sinkCaps) filter_to(sinkCaps);
    if (laterCaps) g_object_set(sink, "max-buffers", 1u, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, parse, dec, filter, sink, nullptr);
    gst_element_link_many(src, parse, dec, filter, sink, nullptr);
    GstAppSink *app = GST_APP_SINK(sink);
    if (seek != GST_CLOCK_TIME_NONE) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
        // The preroll sample is from before the seek: flushed.
        if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), seek))
            r.error = "seek refused";
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    pull_samples(app, r, bits, [&] {
        if (laterCaps) filter_to(laterCaps);
    });
    read_bus(pipeline, r, true);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return r;
}

// The caps a container's demuxer gives: the stream header as streamheader.
GstCaps *header_caps(const std::vector<uint8_t> &header) {
    GstBuffer *h = gst_buffer_new_memdup(header.data(), header.size());
    GST_BUFFER_FLAG_SET(h, GST_BUFFER_FLAG_HEADER);
    GValue array = G_VALUE_INIT, value = G_VALUE_INIT;
    g_value_init(&array, GST_TYPE_ARRAY);
    g_value_init(&value, GST_TYPE_BUFFER);
    gst_value_set_buffer(&value, h);
    gst_value_array_append_value(&array, &value);
    g_value_unset(&value);
    gst_buffer_unref(h);
    GstCaps *caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_structure_take_value(gst_caps_get_structure(caps, 0), "streamheader", &array);
    return caps;
}

// A stream header and the buffers that follow it.
struct Part {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> buffers;
    bool headerBuffer = false;  // the header as a buffer flagged HEADER, the caps without it
};

// appsrc ! flacdeclib ! appsink, as a container's demuxer feeds it: for each
// part, the stream header as the caps' streamheader (new caps mid-stream
// from the second part on) or as a header buffer, then each of its buffers
// as one buffer without a timestamp.
Pipeline decode_parts(const std::vector<Part> &parts, unsigned bits) {
    Pipeline r;
    GstElement *pipeline = gst_pipeline_new("p");
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *dec = gst_element_factory_make("flacdeclib", "dec");
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !src || !dec || !sink) {
        r.error = "missing element";
        return r;
    }
    g_object_set(src, "format", GST_FORMAT_TIME, nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, dec, sink, nullptr);
    gst_element_link_many(src, dec, sink, nullptr);
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &part = parts[i];
        GstCaps *caps = part.headerBuffer
                            ? gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr)
                            : header_caps(part.header);
        g_object_set(src, "caps", caps, nullptr);
        gst_caps_unref(caps);
        if (i == 0) gst_element_set_state(pipeline, GST_STATE_PLAYING);
        if (part.headerBuffer) {
            GstBuffer *h = gst_buffer_new_memdup(part.header.data(), part.header.size());
            GST_BUFFER_FLAG_SET(h, GST_BUFFER_FLAG_HEADER);
            gst_app_src_push_buffer(GST_APP_SRC(src), h);
        }
        for (const std::vector<uint8_t> &b : part.buffers)
            gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_memdup(b.data(), b.size()));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    pull_samples(GST_APP_SINK(sink), r, bits);
    read_bus(pipeline, r, true);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return r;
}

Pipeline decode_buffers(const std::vector<uint8_t> &header, const std::vector<std::vector<uint8_t>> &buffers,
                        unsigned bits) {
    return decode_parts({Part{header, buffers}}, bits);
}

std::string md5_of(const std::vector<int32_t> &samples, unsigned bits) {
    std::vector<uint8_t> bytes;
    append_sample_bytes(bytes, samples.data(), samples.size(), bits);
    return md5_hex(bytes.data(), bytes.size());
}

struct Stream {
    std::string name, path;
    FlacFileFacts facts;
};

// The demo stream, an eight-channel stream made here, and the corpus files
// of the other host tests when the corpus is there.
std::vector<Stream> streams() {
    std::vector<Stream> out;
    auto add = [&](const std::string &name, const std::string &path) {
        const auto facts = read_flac_facts(read_file(path));
        if (facts) out.push_back({name, path, *facts});
    };
    add("demo", FLACDEC_DEMO_STREAM);
    if (flac_available()) {
        const Pcm pcm = make_pcm({16, 8, 48000}, 30000, {music(), noise(0.2)});
        const EncodeResult e = encode_flac(pcm, {"-5", "-T", "ARTIST=Eight Channels"});
        if (e.ok) {
            const std::string path = temp_dir() + "/eight_channels.flac";
            write_file(path, e.flac);
            add("eight channels", path);
        }
    }
    for (const char *part : {"01 - ", "23 - ", "24 - ", "28 - ", "37 - ", "41 - ", "43 - ", "45 - ", "56 - "}) {
        if (const CorpusEntry *c = find_corpus_entry(part)) add(c->file, corpus_path(*c));
    }
    return out;
}

class GstElementTest : public ::testing::Test {
protected:
    // The build's plugin, a registry of this process's own (test programs
    // run side by side would write one file at once), scanned in this
    // process (a sanitized plugin loads only into a sanitized program).
    static std::string &registry() {
        static std::string path = std::string(FLACDEC_GST_REGISTRY) + "." + std::to_string(getpid());
        return path;
    }
    static void SetUpTestSuite() {
        g_setenv("GST_PLUGIN_PATH", FLACDEC_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY", registry().c_str(), TRUE);
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        gst_init(nullptr, nullptr);
    }
    static void TearDownTestSuite() { std::remove(registry().c_str()); }
    // The elements around it come from GStreamer's plugin packages.
    void SetUp() override {
        for (const char *name : {"flacparse", "appsink", "filesrc"}) {
            GstElementFactory *f = gst_element_factory_find(name);
            if (!f) GTEST_SKIP() << "no " << name << " (Debian: gstreamer1.0-plugins-base, -good)";
            gst_object_unref(f);
        }
        GstElementFactory *ours = gst_element_factory_find("flacdeclib");
        ASSERT_NE(ours, nullptr) << "the build's plugin is not in " << FLACDEC_GST_PLUGIN_DIR;
        gst_object_unref(ours);
    }
};

TEST_F(GstElementTest, DecodesEveryStreamBitExactWithItsCapsAndTags) {
    for (const Stream &s : streams()) {
        SCOPED_TRACE(s.name);
        const Pipeline r = decode(s.path, s.facts.bits);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.decoderWarnings, 0);
        EXPECT_EQ(r.format, s.facts.bits <= 16 ? GST_AUDIO_FORMAT_S16LE : GST_AUDIO_FORMAT_S24_32LE);
        EXPECT_EQ(static_cast<uint32_t>(r.channels), s.facts.channels);
        EXPECT_EQ(static_cast<uint32_t>(r.rate), s.facts.rate);
        // FLAC's channel order: FL FR FC LFE BL BR SL SR for eight.
        if (s.facts.channels == 8) {
            EXPECT_EQ(r.channelMask, 0xC3Fu);
        }
        if (s.facts.channels == 6) {
            EXPECT_EQ(r.channelMask, 0x3Fu);
        }
        if (s.facts.totalSamples) {
            EXPECT_EQ(r.samples.size(), s.facts.totalSamples * s.facts.channels);
        }
        if (s.facts.md5 != std::string(32, '0')) {
            EXPECT_EQ(md5_of(r.samples, s.facts.bits), s.facts.md5);
        }
        if (s.name == "eight channels") {
            EXPECT_EQ(r.artist, "Eight Channels");
        }
    }
}

// A flushing accurate seek lands on the sample the time names: what comes
// out from there is the whole decode's from that sample to the end.
TEST_F(GstElementTest, FlushingAccurateSeeksMatchTheWholeDecode) {
    for (const Stream &s : streams()) {
        // flacparse finds no frame after a seek in this early variable-block
        // stream, for GStreamer's own FLAC decoder as for this one.
        if (s.facts.totalSamples < s.facts.rate || s.name.find("24 - variable") != std::string::npos) continue;
        SCOPED_TRACE(s.name);
        const Pipeline whole = decode(s.path, s.facts.bits);
        ASSERT_TRUE(whole.eos) << whole.error;
        const uint64_t length = s.facts.totalSamples;
        // Times at whole milliseconds, which name whole samples at these rates.
        for (uint64_t ms : {uint64_t{250}, length * 1000 / s.facts.rate / 2, length * 1000 / s.facts.rate - 100}) {
            const uint64_t sample = ms * s.facts.rate / 1000;
            if (sample * 1000 != ms * s.facts.rate || sample >= length) continue;
            SCOPED_TRACE(ms);
            const Pipeline r = decode(s.path, s.facts.bits, ms * GST_MSECOND);
            ASSERT_TRUE(r.eos) << r.error;
            EXPECT_EQ(r.firstPts, ms * GST_MSECOND);
            ASSERT_EQ(r.samples.size(), (length - sample) * s.facts.channels);
            EXPECT_TRUE(std::equal(r.samples.begin(), r.samples.end(),
                                   whole.samples.begin() + static_cast<long>(sample * s.facts.channels)));
        }
    }
}

// A frame whose CRC-16 fails (its footer damaged, which the parser does not
// check) is dropped and counted as a decoding error: with no limit on them
// (the default) the rest comes out as in the whole decode; with max-errors 0
// the pipeline fails on it. Damage the parser sees leaves the
// audio before it as it was. A cut stream ends early with the samples it
// holds. Every pipeline ends with EOS.
TEST_F(GstElementTest, DamagedAndTruncatedStreamsEndCleanly) {
    const std::vector<Stream> all = streams();
    ASSERT_FALSE(all.empty());
    const Stream &s = all.front();
    const Pipeline whole = decode(s.path, s.facts.bits);
    ASSERT_TRUE(whole.eos) << whole.error;
    const std::vector<uint8_t> file = read_file(s.path);
    const size_t audio = file.size() - s.facts.firstFrame;

    // Where the frames are, from the library itself.
    const HostLoopResult frames = run_host_loop(file);
    ASSERT_GT(frames.frames.size(), 4u);
    const DeliveredFrame &victim = frames.frames[frames.frames.size() / 2];
    std::vector<uint8_t> badCrc = file;
    badCrc[victim.end - 1] ^= 0x01;
    const std::string badCrcPath = temp_dir() + "/gst_bad_crc.flac";
    write_file(badCrcPath, badCrc);
    const Pipeline c = decode(badCrcPath, s.facts.bits);
    ASSERT_TRUE(c.eos) << c.error;
    EXPECT_EQ(c.decoderWarnings, 0);
    std::vector<int32_t> expected(whole.samples.begin(),
                                  whole.samples.begin() + static_cast<long>(victim.firstSample * s.facts.channels));
    expected.insert(expected.end(),
                    whole.samples.begin() + static_cast<long>((victim.firstSample + victim.samples) * s.facts.channels),
                    whole.samples.end());
    EXPECT_TRUE(c.samples == expected) << c.samples.size() << " samples, expected " << expected.size();
    const Pipeline strict = decode(badCrcPath, s.facts.bits, GST_CLOCK_TIME_NONE, 0);
    EXPECT_FALSE(strict.eos);
    EXPECT_NE(strict.error, "");
    EXPECT_LT(strict.samples.size(), expected.size());

    std::vector<uint8_t> damaged = file;
    const size_t at = s.facts.firstFrame + audio / 2;
    for (size_t i = 0; i < 4; ++i) damaged[at + i] ^= 0x5A;
    const std::string damagedPath = temp_dir() + "/gst_damaged.flac";
    write_file(damagedPath, damaged);
    const Pipeline d = decode(damagedPath, s.facts.bits);
    ASSERT_TRUE(d.eos) << d.error;
    EXPECT_LT(d.samples.size(), whole.samples.size());
    EXPECT_GT(d.samples.size(), whole.samples.size() / 2);
    const size_t before = whole.samples.size() / 2 - size_t{65536} * s.facts.channels;
    EXPECT_TRUE(std::equal(whole.samples.begin(), whole.samples.begin() + static_cast<long>(before), d.samples.begin()));

    const std::string cutPath = temp_dir() + "/gst_truncated.flac";
    write_file(cutPath, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(s.facts.firstFrame + audio * 2 / 3)));
    const Pipeline t = decode(cutPath, s.facts.bits);
    ASSERT_TRUE(t.eos) << t.error;
    EXPECT_LT(t.samples.size(), whole.samples.size());
    EXPECT_GT(t.samples.size(), whole.samples.size() / 2);
    EXPECT_TRUE(std::equal(t.samples.begin(), t.samples.end(), whole.samples.begin()));
}

// A stream made here by the `flac` encoder, with where its frames lie.
struct Made {
    std::vector<uint8_t> file;
    FlacFileFacts facts;
    std::vector<DeliveredFrame> frames;
    std::vector<uint8_t> header() const {
        return {file.begin(), file.begin() + static_cast<long>(facts.firstFrame)};
    }
    size_t start(size_t frame) const {  // the first call's input holds the stream header too
        return std::max(frames[frame].callOffset, facts.firstFrame);
    }
    std::vector<uint8_t> bytes(size_t from, size_t to) const {  // frames [from, to)
        return {file.begin() + static_cast<long>(start(from)), file.begin() + static_cast<long>(frames[to - 1].end)};
    }
};

std::optional<Made> make_stream(const PcmFormat &format, size_t length, const std::vector<std::string> &options) {
    const EncodeResult e = encode_flac(make_pcm(format, length, {music(), noise(0.2)}), options);
    if (!e.ok) return std::nullopt;
    const auto facts = read_flac_facts(e.flac);
    if (!facts) return std::nullopt;
    return Made{e.flac, *facts, run_host_loop(e.flac).frames};
}

// Each output buffer starts where the next frame still to come starts (its
// stamp says so), holds whole frames that follow each
// other, and lasts as long as its samples; the frames are the ones expected
// to come out, in order.
void expect_stamps_on_frames(const Pipeline &r, uint32_t rate, const std::vector<DeliveredFrame> &frames) {
    size_t next = 0;
    for (size_t i = 0; i < r.stamps.size(); ++i) {
        SCOPED_TRACE("output buffer " + std::to_string(i));
        const Stamp &s = r.stamps[i];
        ASSERT_LT(next, frames.size());
        const uint64_t first = frames[next].firstSample;
        // The time of the first sample, rounded down (so that clipping to a
        // segment cuts whole samples); the base class rounds the duration,
        // and the time of a later part of one input buffer, to the nearest
        // nanosecond on its own.
        EXPECT_NEAR(static_cast<double>(s.pts), static_cast<double>(gst_util_uint64_scale(first, GST_SECOND, rate)), 1);
        EXPECT_NEAR(static_cast<double>(s.duration),
                    static_cast<double>(gst_util_uint64_scale(first + s.samples, GST_SECOND, rate) - s.pts), 1);
        uint64_t end = first;
        while (next < frames.size() && end < first + s.samples && frames[next].firstSample == end)
            end += frames[next++].samples;
        EXPECT_EQ(end, first + s.samples) << "not whole frames that follow each other";
    }
    EXPECT_EQ(next, frames.size()) << "frames missing";
}

// Frames several to a buffer, as a parser hands them over when STREAMINFO's
// maximum frame size understates one (flacparse does, at the end) or a
// container packs them so: every
// frame comes out, in order, bit-exact and stamped on the stream's timeline;
// a damaged frame among them (its CRC-16 broken, inside a buffer, at the
// start of one and at the end) leaves a gap of its own length and no more.
TEST_F(GstElementTest, BuffersOfSeveralFramesDecodeEveryFrame) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    for (const PcmFormat &format : {PcmFormat{16, 2, 44100}, PcmFormat{24, 1, 96000}}) {
        SCOPED_TRACE(format.bits);
        const auto m = make_stream(format, 40000, {"-5", "--blocksize=1152"});
        ASSERT_TRUE(m);
        ASSERT_GT(m->frames.size(), 20u);
        for (size_t per : {size_t{1}, size_t{3}, m->frames.size()}) {
            SCOPED_TRACE(per);
            std::vector<std::vector<uint8_t>> buffers;
            for (size_t f = 0; f < m->frames.size(); f += per)
                buffers.push_back(m->bytes(f, std::min(f + per, m->frames.size())));
            const Pipeline r = decode_buffers(m->header(), buffers, format.bits);
            ASSERT_TRUE(r.eos) << r.error;
            EXPECT_EQ(r.decoderWarnings, 0);
            EXPECT_EQ(r.samples.size(), m->facts.totalSamples * format.channels);
            EXPECT_EQ(md5_of(r.samples, format.bits), m->facts.md5);
            expect_stamps_on_frames(r, format.rate, m->frames);
        }
        // Through flacparse, which takes STREAMINFO's maximum frame size at
        // its word (three quarters of the real one here): it cuts the frames
        // before the end short (the decoder drops them as cut), and hands
        // over the frames at the end in one buffer, which come out whole.
        std::vector<uint8_t> understated = m->file;
        const uint32_t claimed = m->facts.maxFrame * 3 / 4;
        for (int i = 0; i < 3; ++i) understated[8 + 7 + i] = static_cast<uint8_t>(claimed >> (16 - 8 * i));
        const std::string path = temp_dir() + "/gst_understated_" + std::to_string(format.bits) + ".flac";
        write_file(path, understated);
        const Pipeline p = decode(path, format.bits);
        ASSERT_TRUE(p.eos) << p.error;
        const HostLoopResult whole = run_host_loop(m->file, {.keepSamples = true});
        ASSERT_GE(p.samples.size(), 8 * 1152 * format.channels);
        EXPECT_TRUE(std::equal(p.samples.begin(), p.samples.end(),
                               whole.samples.end() - static_cast<long>(p.samples.size())));
        std::vector<DeliveredFrame> atTheEnd;
        for (const DeliveredFrame &f : m->frames)
            if ((f.firstSample + f.samples) * format.channels + p.samples.size() > whole.samples.size())
                atTheEnd.push_back(f);
        expect_stamps_on_frames(p, format.rate, atTheEnd);

        std::vector<uint8_t> damaged = m->file;
        std::vector<DeliveredFrame> kept;
        for (size_t f = 0; f < m->frames.size(); ++f) {
            if (f == 4 || f == 8 || f == 10 || f == 15) {
                damaged[m->frames[f].end - 1] ^= 0x01;
            } else {
                kept.push_back(m->frames[f]);
            }
        }
        std::vector<std::vector<uint8_t>> buffers;
        for (size_t f = 0; f < m->frames.size(); f += 3) {
            const size_t to = std::min(f + 3, m->frames.size());
            buffers.emplace_back(damaged.begin() + static_cast<long>(m->start(f)),
                                 damaged.begin() + static_cast<long>(m->frames[to - 1].end));
        }
        const Pipeline r = decode_buffers(m->header(), buffers, format.bits);
        ASSERT_TRUE(r.eos) << r.error;
        std::vector<int32_t> expected;
        for (const DeliveredFrame &f : kept)
            expected.insert(expected.end(), whole.samples.begin() + static_cast<long>(f.firstSample * format.channels),
                            whole.samples.begin() + static_cast<long>((f.firstSample + f.samples) * format.channels));
        EXPECT_TRUE(r.samples == expected) << r.samples.size() << " samples, expected " << expected.size();
        expect_stamps_on_frames(r, format.rate, kept);
    }
}

// Codec data that names another channel count than the frames carry (an MP4
// whose STREAMINFO copy says mono over stereo frames, or the other way): the
// caps follow the frames, so the audio comes out whole and bit-exact, its
// buffers one after the other on the timeline.
TEST_F(GstElementTest, FramesOfAnotherChannelCountThanTheCodecDataRenegotiate) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    for (unsigned channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        const auto m = make_stream({16, channels, 44100}, 20000, {"-5", "--blocksize=1152"});
        ASSERT_TRUE(m);
        std::vector<uint8_t> header = m->header();
        // STREAMINFO's channels - 1: bits 3 to 1 of its body's byte 12.
        const unsigned claimed = channels == 2 ? 1 : 2;
        header[8 + 12] = static_cast<uint8_t>((header[8 + 12] & 0xF1) | ((claimed - 1) << 1));
        std::vector<std::vector<uint8_t>> buffers;
        for (size_t f = 0; f < m->frames.size(); ++f) buffers.push_back(m->bytes(f, f + 1));
        const Pipeline r = decode_buffers(header, buffers, 16);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.decoderWarnings, 0);
        EXPECT_EQ(static_cast<unsigned>(r.channels), channels);
        EXPECT_EQ(r.samples.size(), m->facts.totalSamples * channels);
        EXPECT_EQ(md5_of(r.samples, 16), m->facts.md5);
        expect_stamps_on_frames(r, 44100, m->frames);
    }
    // One buffer whose frames change their channel count twice, the last
    // time on its last frame: each part goes out under its own caps.
    const auto mono = make_stream({16, 1, 44100}, 20000, {"-5", "--blocksize=1152"});
    const auto stereo = make_stream({16, 2, 44100}, 20000, {"-5", "--blocksize=1152"});
    ASSERT_TRUE(mono && stereo);
    std::vector<uint8_t> mixed = stereo->bytes(0, 3);
    for (const std::vector<uint8_t> &part : {mono->bytes(3, 6), stereo->bytes(6, 7)})
        mixed.insert(mixed.end(), part.begin(), part.end());
    const Pipeline r = decode_buffers(stereo->header(), {mixed}, 16);
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_EQ(r.channels, 2);
    const HostLoopResult one = run_host_loop(mono->file, {.keepSamples = true});
    const HostLoopResult two = run_host_loop(stereo->file, {.keepSamples = true});
    std::vector<int32_t> expected(two.samples.begin(), two.samples.begin() + 3 * 1152 * 2);
    expected.insert(expected.end(), one.samples.begin() + 3 * 1152, one.samples.begin() + 6 * 1152);
    expected.insert(expected.end(), two.samples.begin() + 6 * 1152 * 2, two.samples.begin() + 7 * 1152 * 2);
    EXPECT_TRUE(r.samples == expected) << r.samples.size() << " samples, expected " << expected.size();
    ASSERT_EQ(r.stamps.size(), 3u);
    EXPECT_EQ(r.stamps[0].channels, 2);
    EXPECT_EQ(r.stamps[1].channels, 1);
    EXPECT_EQ(r.stamps[2].channels, 2);
    expect_stamps_on_frames(r, 44100, {stereo->frames.begin(), stereo->frames.begin() + 7});
}

// Codec data of another sample width than the frames: the decoder refuses
// such frames, so each is dropped and counted; nothing comes out under caps
// that do not fit it, and the stream ends in the base class's error for a
// stream without one good frame.
TEST_F(GstElementTest, FramesOfAnotherWidthThanTheCodecDataAreRefused) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const auto m = make_stream({16, 2, 44100}, 20000, {"-5", "--blocksize=1152"});
    ASSERT_TRUE(m);
    std::vector<uint8_t> header = m->header();
    // STREAMINFO's bits - 1 (15 here, 23 for 24 bits): bit 0 of its body's
    // byte 12, then the top four bits of byte 13.
    header[8 + 12] = static_cast<uint8_t>(header[8 + 12] | 0x01);
    header[8 + 13] = static_cast<uint8_t>((header[8 + 13] & 0x0F) | 0x70);
    std::vector<std::vector<uint8_t>> buffers;
    for (size_t f = 0; f < m->frames.size(); ++f) buffers.push_back(m->bytes(f, f + 1));
    const Pipeline r = decode_buffers(header, buffers, 24);
    EXPECT_FALSE(r.eos);
    EXPECT_NE(r.error, "");
    EXPECT_TRUE(r.samples.empty()) << r.samples.size();
}

// STREAMINFO that understates the block size (576 where the frames hold
// 4096): the decoder sized from the codec data meets larger frames, which
// come out bit-exact, through flacparse and as a demuxer hands them over
// (the header in the caps or in a header buffer); also after new codec data
// mid-stream, between ordinary streams of another shape, each decoded whole.
TEST_F(GstElementTest, FramesLargerThanStreamInfoSaysDecodeBitExact) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const auto m = make_stream({16, 2, 44100}, 40000, {"-5", "--blocksize=4096"});
    const auto ordinary = make_stream({16, 1, 44100}, 20000, {"-5", "--blocksize=1152"});
    ASSERT_TRUE(m && ordinary);
    Made edited = *m;
    // STREAMINFO's minimum and maximum block size: its body's first 4 bytes.
    ASSERT_EQ(read_flac_facts(edited.file)->maxBlock, 4096u);
    const uint8_t sizes[4] = {0x02, 0x40, 0x02, 0x40};
    std::copy(sizes, sizes + 4, edited.file.begin() + 8);
    ASSERT_EQ(read_flac_facts(edited.file)->maxBlock, 576u);
    const std::string path = temp_dir() + "/gst_understated_block.flac";
    write_file(path, edited.file);
    const Pipeline p = decode(path, 16);
    ASSERT_TRUE(p.eos) << p.error;
    EXPECT_EQ(p.decoderWarnings, 0);
    EXPECT_EQ(p.samples.size(), m->facts.totalSamples * 2);
    EXPECT_EQ(md5_of(p.samples, 16), m->facts.md5);

    auto frame_buffers = [](const Made &s) {
        std::vector<std::vector<uint8_t>> buffers;
        for (size_t f = 0; f < s.frames.size(); ++f) buffers.push_back(s.bytes(f, f + 1));
        return buffers;
    };
    const Pipeline h = decode_parts({{edited.header(), frame_buffers(edited), true}}, 16);
    ASSERT_TRUE(h.eos) << h.error;
    EXPECT_EQ(h.decoderWarnings, 0);
    EXPECT_EQ(h.samples.size(), m->facts.totalSamples * 2);
    EXPECT_EQ(md5_of(h.samples, 16), m->facts.md5);

    const Pipeline r = decode_parts({{ordinary->header(), frame_buffers(*ordinary)},
                                     {edited.header(), frame_buffers(edited)},
                                     {ordinary->header(), frame_buffers(*ordinary)}},
                                    16);
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_EQ(r.decoderWarnings, 0);
    const HostLoopResult one = run_host_loop(ordinary->file, {.keepSamples = true});
    const HostLoopResult two = run_host_loop(m->file, {.keepSamples = true});
    std::vector<int32_t> expected = one.samples;
    expected.insert(expected.end(), two.samples.begin(), two.samples.end());
    expected.insert(expected.end(), one.samples.begin(), one.samples.end());
    EXPECT_TRUE(r.samples == expected) << r.samples.size() << " samples, expected " << expected.size();
    EXPECT_EQ(r.channels, 1);
}

// The parser reads the whole comment block; the element's own tags (cut at
// 99 bytes, the year of a date) add to it and never replace what it read.
TEST_F(GstElementTest, TheParsersTagsArriveWhole) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    std::string title;
    while (title.size() < 155) title += "A title longer than the library keeps, ";
    title.resize(155);
    const auto m = make_stream({16, 2, 44100}, 5000,
                               {"-5", "-T", "TITLE=" + title, "-T", "DATE=1999-12-31", "-T", "ARTIST=Someone"});
    ASSERT_TRUE(m);
    const std::string path = temp_dir() + "/gst_long_tags.flac";
    write_file(path, m->file);
    const Pipeline r = decode(path, 16);
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_EQ(r.title, title);
    EXPECT_EQ(r.date, "1999-12-31");
    EXPECT_EQ(r.artist, "Someone");
}

// A stereo 16-bit 44.1 kHz stream of verbatim frames of the given block
// sizes, made here: numbered by sample (variable blocking), or flagged as
// fixed blocking but numbered by sample all the same, as early encoders
// wrote them (STREAMINFO's minimum and maximum then differ).
struct Built {
    std::vector<uint8_t> file;
    std::vector<int32_t> samples;         // interleaved
    std::vector<DeliveredFrame> frames;   // first sample, length and end of each
};

Built build_sample_numbered(const std::vector<uint32_t> &sizes, bool variable) {
    Built b;
    uint64_t total = 0;
    uint32_t smallest = UINT32_MAX, largest = 0;
    for (uint32_t n : sizes) {
        total += n;
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
    }
    b.file = stream_header(variable ? smallest : largest / 2, largest, 44100, 2, 16, total);
    uint64_t first = 0;
    uint32_t seed = 12345;
    for (uint32_t n : sizes) {
        std::vector<int32_t> left(n), right(n);
        for (uint32_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            left[i] = static_cast<int16_t>(seed >> 16);
            right[i] = static_cast<int16_t>(seed >> 8);
            b.samples.push_back(left[i]);
            b.samples.push_back(right[i]);
        }
        FrameHeaderFields h;
        h.blockCode = 7;
        h.blockTail = n - 1;
        h.variable = variable;
        h.number = first;
        const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) {
            verbatim_subframe(w, left, 16);
            verbatim_subframe(w, right, 16);
        });
        DeliveredFrame d;
        d.callOffset = b.file.size();
        b.file.insert(b.file.end(), f.begin(), f.end());
        d.end = b.file.size();
        d.firstSample = first;
        d.samples = n;
        b.frames.push_back(d);
        first += n;
    }
    return b;
}

// Where flacparse stamps every buffer 0 (variable blocking) or frame number
// times the block size (sample numbers in fixed-blocking frames), the
// element's buffers carry each frame's own time: rising, on the samples.
TEST_F(GstElementTest, StampsComeFromTheFramesNotTheParser) {
    const std::vector<uint32_t> varied = {1152, 576, 4096, 192, 2304, 1000, 4608, 333, 1152, 2048, 700};
    const std::vector<uint32_t> fixed = {1152, 1152, 1152, 1152, 1152, 1152, 1152, 1152, 1152, 1152, 700};
    for (const auto &[name, b] : {std::pair{"variable blocking", build_sample_numbered(varied, true)},
                                  std::pair{"sample numbers in fixed-blocking frames",
                                            build_sample_numbered(fixed, false)}}) {
        SCOPED_TRACE(name);
        const std::string path = temp_dir() + "/gst_" + test_name_of(name) + ".flac";
        write_file(path, b.file);
        const Pipeline r = decode(path, 16);
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.decoderWarnings, 0);
        EXPECT_TRUE(r.samples == b.samples) << r.samples.size() << " samples, made " << b.samples.size();
        expect_stamps_on_frames(r, 44100, b.frames);
    }
    // A variable-blocking stream of the corpus, from an encoder of its own.
    const CorpusEntry *c = find_corpus_entry("24 - variable");
    if (!c) GTEST_SKIP() << corpus_skip_message();
    const std::vector<uint8_t> file = read_file(corpus_path(*c));
    const Pipeline r = decode(corpus_path(*c), c->bits);
    ASSERT_TRUE(r.eos) << r.error;
    EXPECT_EQ(md5_of(r.samples, c->bits), c->md5);
    expect_stamps_on_frames(r, c->rate, run_host_loop(file).frames);
}

// After frames dropped for their CRC-16 (one alone, two in a row), the next
// buffer is stamped where its own samples are: the dropped frames' duration
// after the end of the last good buffer, not at that end.
TEST_F(GstElementTest, TheBufferAfterADroppedFrameCarriesItsOwnTime) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    const auto m = make_stream({16, 2, 44100}, 30000, {"-5", "--blocksize=2048"});
    ASSERT_TRUE(m);
    std::vector<uint8_t> damaged = m->file;
    std::vector<DeliveredFrame> kept;
    const std::vector<size_t> dropped = {3, 7, 8};
    for (size_t f = 0; f < m->frames.size(); ++f) {
        if (std::find(dropped.begin(), dropped.end(), f) != dropped.end()) {
            damaged[m->frames[f].end - 1] ^= 0x01;
        } else {
            kept.push_back(m->frames[f]);
        }
    }
    const std::string path = temp_dir() + "/gst_dropped_frames.flac";
    write_file(path, damaged);
    const Pipeline r = decode(path, 16);
    ASSERT_TRUE(r.eos) << r.error;
    ASSERT_EQ(r.stamps.size(), kept.size());
    expect_stamps_on_frames(r, 44100, kept);
    // Output buffers 2 and 3 are frames 2 and 4; 5 and 6 are frames 6 and 9.
    for (auto [last, run] : {std::pair{size_t{2}, 1u}, std::pair{size_t{5}, 2u}}) {
        const Stamp &before = r.stamps[last], &after = r.stamps[last + 1];
        const GstClockTime gap = gst_util_uint64_scale(2048 * run, GST_SECOND, 44100);
        EXPECT_NEAR(static_cast<double>(after.pts), static_cast<double>(before.pts + before.duration + gap), 2);
    }
    // So too where the parser's stamps say nothing: variable blocking. The
    // parser, which finds no end to the damaged frame, hands it over with
    // every frame after it in one buffer; they come out, and on time.
    Built b = build_sample_numbered({1152, 576, 4096, 192, 2304, 1000}, true);
    b.file[b.frames[2].end - 1] ^= 0x01;
    std::vector<DeliveredFrame> others = b.frames;
    others.erase(others.begin() + 2);
    const std::string varied = temp_dir() + "/gst_dropped_variable.flac";
    write_file(varied, b.file);
    const Pipeline v = decode(varied, 16);
    ASSERT_TRUE(v.eos) << v.error;
    expect_stamps_on_frames(v, 44100, others);
}

// Downstream that takes only S32LE gets a deeper stream so, the samples in
// the top bits: flacdeclib ! audio/x-raw,format=S32LE.
TEST_F(GstElementTest, DownstreamOfOnlyS32GetsDeepStreamsInTheTopBits) {
    if (!flac_available()) GTEST_SKIP() << flac_skip_message();
    for (unsigned bits : {24u, 20u}) {
        SCOPED_TRACE(bits);
        const auto m = make_stream({bits, 2, 48000}, 100000, {"-5"});
        ASSERT_TRUE(m);
        const std::string path = temp_dir() + "/gst_s32_" + std::to_string(bits) + ".flac";
        write_file(path, m->file);
        const Pipeline r = decode(path, bits, GST_CLOCK_TIME_NONE, -1, "audio/x-raw,format=S32LE");
        ASSERT_TRUE(r.eos) << r.error;
        EXPECT_EQ(r.format, GST_AUDIO_FORMAT_S32LE);
        EXPECT_EQ(r.samples.size(), m->facts.totalSamples * 2);
        EXPECT_EQ(md5_of(r.samples, bits), m->facts.md5);
        // Downstream that turns to S32LE only mid-stream gets it from then on.
        const Pipeline t = decode(path, bits, GST_CLOCK_TIME_NONE, -1, nullptr, "audio/x-raw,format=S32LE");
        ASSERT_TRUE(t.eos) << t.error;
        EXPECT_EQ(t.format, GST_AUDIO_FORMAT_S24_32LE);
        EXPECT_EQ(t.lastFormat, GST_AUDIO_FORMAT_S32LE);
        EXPECT_EQ(md5_of(t.samples, bits), m->facts.md5);
    }
}

}  // namespace
