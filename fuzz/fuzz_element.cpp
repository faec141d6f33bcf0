// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the GStreamer element, appsrc ! flacdeclib ! appsink, fed
// buffers the input picks, as a parser or a demuxer would hand them over.
// The input is a control byte and a stream (an input that starts with
// "fLaC", a corpus file as it is, has control 0). The stream's header, as
// far as FLACDec_GetStreamHeaderSize walks it, is the codec data: the caps'
// streamheader, or (control bit 0) header buffers ahead of the frames. The
// rest is cut at every frame sync code and the pieces go out one to four to
// a buffer, as the control byte's upper bits and the input's size pick.
// Control bit 1: downstream takes only S32LE. Every pipeline must end, with
// EOS or an error; every buffer that comes out holds whole samples of its
// caps and carries a time. The element's source is built in and registered
// as a static plugin, so that no plugin is loaded and no registry kept.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "flacdec.h"
#include "fuzz_host.h"

extern "C" void gst_plugin_flacdeclib_register(void);

namespace {

void start_gstreamer() {
    static const bool started = [] {
        // Only the element built in and the app library's types: nothing to scan.
        g_setenv("GST_REGISTRY_UPDATE", "no", TRUE);
        g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
        g_setenv("GST_PLUGIN_PATH_1_0", "", TRUE);
        g_setenv("GST_REGISTRY_1_0", "/nonexistent/flacdec-fuzz-registry.bin", TRUE);
        gst_init(nullptr, nullptr);
        gst_plugin_flacdeclib_register();
        return true;
    }();
    (void)started;
}

GstFlowReturn check_sample(GstAppSink *sink, gpointer) {
    GstSample *s = gst_app_sink_pull_sample(sink);
    FUZZ_CHECK(s != nullptr);
    GstAudioInfo info;
    FUZZ_CHECK(gst_audio_info_from_caps(&info, gst_sample_get_caps(s)));
    GstBuffer *b = gst_sample_get_buffer(s);
    FUZZ_CHECK(b != nullptr && GST_AUDIO_INFO_BPF(&info) > 0);
    FUZZ_CHECK(gst_buffer_get_size(b) > 0 && gst_buffer_get_size(b) % GST_AUDIO_INFO_BPF(&info) == 0);
    FUZZ_CHECK(GST_BUFFER_PTS_IS_VALID(b));
    gst_sample_unref(s);
    return GST_FLOW_OK;
}

GstBuffer *buffer_of(const uint8_t *p, size_t n) { return gst_buffer_new_memdup(p, n); }

// Where each piece starts: the frame sync codes after the header.
std::vector<size_t> piece_starts(const uint8_t *data, size_t size, size_t from) {
    std::vector<size_t> starts{from};
    for (size_t p = from + 1; p + 1 < size; ++p)
        if (data[p] == 0xFF && (data[p + 1] & 0xFE) == 0xF8) starts.push_back(p);
    return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start_gstreamer();
    uint8_t control = 0;
    if (!(size >= 4 && std::memcmp(data, "fLaC", 4) == 0)) {
        if (size == 0) return 0;
        control = data[0];
        ++data;
        --size;
    }
    if (size > UINT32_MAX) return 0;
    uint32_t headerEnd = 0, err = 0;
    if (FLACDec_GetStreamHeaderSize(data, static_cast<uint32_t>(size), &headerEnd, &err) != 0 || headerEnd > size)
        headerEnd = static_cast<uint32_t>(size < 42 ? size : 42);  // "fLaC" and STREAMINFO, or what there is
    if (headerEnd == 0) return 0;

    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *src = GST_ELEMENT(g_object_new(GST_TYPE_APP_SRC, nullptr));
    GstElement *dec = gst_element_factory_make("flacdeclib", nullptr);
    GstElement *sink = GST_ELEMENT(g_object_new(GST_TYPE_APP_SINK, nullptr));
    FUZZ_CHECK(pipeline && src && dec && sink);

    GstCaps *caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
    if (!(control & 1)) {
        GValue array = G_VALUE_INIT, value = G_VALUE_INIT;
        g_value_init(&array, GST_TYPE_ARRAY);
        g_value_init(&value, GST_TYPE_BUFFER);
        GstBuffer *h = buffer_of(data, headerEnd);
        GST_BUFFER_FLAG_SET(h, GST_BUFFER_FLAG_HEADER);
        gst_value_take_buffer(&value, h);
        gst_value_array_append_and_take_value(&array, &value);
        gst_structure_take_value(gst_caps_get_structure(caps, 0), "streamheader", &array);
    }
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", G_GUINT64_CONSTANT(0), nullptr);
    gst_caps_unref(caps);
    if (control & 2) {
        GstCaps *only = gst_caps_from_string("audio/x-raw, format = (string) S32LE");
        g_object_set(sink, "caps", only, nullptr);
        gst_caps_unref(only);
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.new_sample = check_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, dec, sink, nullptr);
    FUZZ_CHECK(gst_element_link_many(src, dec, sink, nullptr));

    GstAppSrc *app = GST_APP_SRC(src);
    if (control & 1) {
        GstBuffer *h = buffer_of(data, headerEnd);
        GST_BUFFER_FLAG_SET(h, GST_BUFFER_FLAG_HEADER);
        gst_app_src_push_buffer(app, h);
    }
    const std::vector<size_t> starts = piece_starts(data, size, headerEnd);
    uint32_t pick = (control >> 2) * 2654435761u + static_cast<uint32_t>(size);
    for (size_t i = 0; i < starts.size();) {
        pick = pick * 1103515245u + 12345u;
        const size_t pieces = 1 + (pick >> 16) % 4;
        const size_t to = i + pieces < starts.size() ? starts[i + pieces] : size;
        if (to > starts[i]) gst_app_src_push_buffer(app, buffer_of(data + starts[i], to - starts[i]));
        i += pieces;
    }
    gst_app_src_end_of_stream(app);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    FUZZ_CHECK(m != nullptr);  // the pipeline ended
    gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return 0;
}
