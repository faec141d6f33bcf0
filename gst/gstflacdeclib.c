/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * flacdeclib: a GStreamer audio decoder on the flacdec library.
 *
 *   gst-launch-1.0 filesrc location=a.flac ! flacparse ! flacdeclib ! autoaudiosink
 *
 * The parser before it hands over the stream header (the caps' streamheader,
 * in the Ogg mapping's form, or header buffers) and then frames, mostly one
 * per buffer but at times several: the header goes to FLACDec_SetCodecData,
 * the frames of a buffer to one FLACDec_DecodeFrame call each, in order, by
 * the consumed count. Output is interleaved S16LE up to 16 bits per sample
 * and S24_32LE above (S32LE, the samples shifted to the top, when downstream
 * takes only that), with FLAC's channel order for 1 to 8 channels; a frame of
 * another channel count than the caps renegotiates them (the decoder refuses
 * one of another width than STREAMINFO). Buffers
 * are stamped from each frame's first sample, not from the parser. A frame
 * that fails its CRC-16 or does not decode is dropped and counted as a
 * decoding error, as GstAudioDecoder does for its max-errors property. Its
 * rank is none: it is used where it is named.
 *
 * The decoder is sized for the stream the codec data describes (its channels
 * and largest block: about 40 KiB for 4096-sample stereo, where one for any
 * stream takes 2 MiB), made again when new codec data describes another. A
 * frame larger than STREAMINFO says is refused by it with nothing consumed;
 * a decoder for any stream takes over with the stream's information and
 * decodes that frame again, and the rest of the stream.
 */
#include <string.h>

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <flacdec.h>

GST_DEBUG_CATEGORY_STATIC(flacdeclib_debug);
#define GST_CAT_DEFAULT flacdeclib_debug

#define GST_TYPE_FLACDECLIB (gst_flacdeclib_get_type())
G_DECLARE_FINAL_TYPE(GstFlacDecLib, gst_flacdeclib, GST, FLACDECLIB, GstAudioDecoder)

struct _GstFlacDecLib {
    GstAudioDecoder parent;
    FLACDecInstance *dec; /* null until the first codec data */
    gboolean sized;       /* dec is made for madeChannels x madeBlock, else for any stream */
    guint32 madeChannels, madeBlock;
    gboolean ready;       /* the stream's information is set */
    GByteArray *header;   /* header buffers met before the first frame */
    guint32 rate, channels, bits; /* of the output format set */
    gboolean toTop;       /* S32LE: 32-bit words shifted left by 8 */
    gboolean rechoose;    /* downstream now wants the other deep container */
    gboolean unsent;      /* a format set and not negotiated yet */
    guint32 capacity;     /* output room one frame may need */
};

G_DEFINE_TYPE(GstFlacDecLib, gst_flacdeclib, GST_TYPE_AUDIO_DECODER)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-flac, framed = (boolean) true"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, S24_32LE, S32LE }, "
                                            "layout = (string) interleaved, rate = (int) [ 1, 655350 ], "
                                            "channels = (int) [ 1, 8 ]"));

/* FLAC's channel order for each count, as GStreamer names the positions. */
static const GstAudioChannelPosition channel_positions[8][8] = {
    {GST_AUDIO_CHANNEL_POSITION_MONO},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_REAR_LEFT, GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
     GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
     GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1, GST_AUDIO_CHANNEL_POSITION_REAR_CENTER,
     GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT, GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT},
    {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
     GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1, GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
     GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT, GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
     GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT},
};

static gboolean is_frame(const guint8 *p, gsize n) { return n >= 2 && p[0] == 0xFF && (p[1] & 0xFE) == 0xF8; }

/* S24_32LE unless downstream takes only S32LE. */
static GstAudioFormat deep_format(GstFlacDecLib *self, const GstAudioInfo *base) {
    GstAudioInfo info = *base;
    GstCaps *peer, *want;
    gboolean ok;
    peer = gst_pad_peer_query_caps(GST_AUDIO_DECODER_SRC_PAD(self), NULL);
    if (!peer) return GST_AUDIO_FORMAT_S24_32LE;
    info.finfo = gst_audio_format_get_info(GST_AUDIO_FORMAT_S24_32LE);
    want = gst_audio_info_to_caps(&info);
    ok = want && gst_caps_can_intersect(want, peer);
    if (want) gst_caps_unref(want);
    gst_caps_unref(peer);
    return ok ? GST_AUDIO_FORMAT_S24_32LE : GST_AUDIO_FORMAT_S32LE;
}

/* The library's tags fill in what upstream gave none of: a parser reads the
 * whole comment block, where the library keeps 99 bytes of a text and the
 * year of a date. */
static void post_tags(GstFlacDecLib *self) {
    FLACDecMetaData md;
    GstTagList *tags = gst_tag_list_new_empty();
    memset(&md, 0, sizeof md);
    FLACDec_GetMetaData(self->dec, &md);
    md.artist[sizeof md.artist - 1] = md.title[sizeof md.title - 1] = md.album[sizeof md.album - 1] = 0;
    md.genre[sizeof md.genre - 1] = 0;
    if (md.artist[0]) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_ARTIST, md.artist, NULL);
    if (md.title[0]) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, md.title, NULL);
    if (md.album[0]) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_ALBUM, md.album, NULL);
    if (md.genre[0]) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_GENRE, md.genre, NULL);
    if (md.trackNumber) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_NUMBER, md.trackNumber, NULL);
    if (md.year >= 1 && md.year <= 9999) {
        GstDateTime *date = gst_date_time_new_y((gint)md.year);
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, NULL);
        gst_date_time_unref(date);
    }
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "Free Lossless Audio Codec (FLAC)", NULL);
    gst_audio_decoder_merge_tags(GST_AUDIO_DECODER(self), tags, GST_TAG_MERGE_KEEP);
    gst_tag_list_unref(tags);
}

/* Interleaved S16LE up to 16 bits, else S24_32LE or S32LE, with FLAC's
 * channel positions; kept to compare each frame with. */
static gboolean set_output(GstFlacDecLib *self, guint32 rate, guint32 channels, guint32 bits) {
    GstAudioInfo info;
    GstAudioFormat format = GST_AUDIO_FORMAT_S16LE;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(&info, format, (gint)rate, (gint)channels, channel_positions[channels - 1]);
    if (bits > 16) format = deep_format(self, &info);
    gst_audio_info_set_format(&info, format, (gint)rate, (gint)channels, channel_positions[channels - 1]);
    if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info)) return FALSE;
    self->toTop = format == GST_AUDIO_FORMAT_S32LE;
    self->rechoose = FALSE;
    self->unsent = TRUE;
    self->rate = rate;
    self->channels = channels;
    self->bits = bits;
    return TRUE;
}

#define ANY_CHANNELS 8u
#define ANY_BLOCK 65536u

/* A decoder made for `channels` x `block` (ANY_CHANNELS x ANY_BLOCK takes
 * any stream) in place of the one held, which is kept when none can be made. */
static gboolean make_decoder(GstFlacDecLib *self, guint32 channels, guint32 block) {
    FLACDecInstance *dec;
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSizeFor(channels, block, &size, &err) != 0) return FALSE;
    dec = (FLACDecInstance *)g_try_malloc(size);
    if (!dec) return FALSE;
    if (FLACDec_CreateFor(dec, channels, block, &err) != 0 || FLACDec_Init(dec, &err) != 0) {
        g_free(dec);
        return FALSE;
    }
    FLACDec_SetOutputLayout(dec, FLACDEC_LAYOUT_INTERLEAVED);
    if (self->dec) FLACDec_Close(self->dec);
    g_free(self->dec);
    self->dec = dec;
    self->sized = channels != ANY_CHANNELS || block != ANY_BLOCK;
    self->madeChannels = channels;
    self->madeBlock = block;
    return TRUE;
}

static gboolean set_codec_data(GstFlacDecLib *self, const guint8 *data, gsize size, uint32_t *err) {
    return FLACDec_Init(self->dec, err) == 0 && FLACDec_SetCodecData(self->dec, data, (uint32_t)size, err) == 0;
}

/* The codec data on a decoder sized for the stream it describes: the one
 * held when it is made for just that; else the held one, or one for any
 * stream when that is refused for its size, reads the stream's shape and
 * one made for it takes the data again. */
static gboolean take_codec_data(GstFlacDecLib *self, const guint8 *data, gsize size, uint32_t *err) {
    FLACDecStreamInfo si;
    guint32 block;
    *err = 0;
    if (!self->dec || !set_codec_data(self, data, size, err)) {
        if (self->dec && *err != FLACDEC_ERR_INSTANCE_TOO_SMALL) return FALSE;
        if (!make_decoder(self, ANY_CHANNELS, ANY_BLOCK)) {
            *err = FLACDEC_ERR_ALLOC;
            return FALSE;
        }
        if (!set_codec_data(self, data, size, err)) return FALSE;
    }
    FLACDec_GetStreamInfo(self->dec, &si);
    /* A minimum above the maximum is taken as the stream has it: either may
     * be the frames' size. */
    block = MAX(si.minBlockSize, si.maxBlockSize);
    if (self->sized && si.channels == self->madeChannels && block == self->madeBlock) return TRUE;
    if (make_decoder(self, si.channels, block) && set_codec_data(self, data, size, err)) return TRUE;
    /* None made sized: one for any stream, or else the one held, takes it. */
    if (self->sized) make_decoder(self, ANY_CHANNELS, ANY_BLOCK);
    return set_codec_data(self, data, size, err);
}

/* A frame with more channels or a larger block than the sized decoder was
 * made for: one for any stream takes over with the stream's information, as
 * after a seek, and decodes from the same byte. */
static gboolean grow_decoder(GstFlacDecLib *self) {
    FLACDecStreamInfo si;
    uint32_t err = 0;
    if (!self->sized) return FALSE;
    FLACDec_GetStreamInfo(self->dec, &si);
    if (!make_decoder(self, ANY_CHANNELS, ANY_BLOCK)) return FALSE;
    GST_INFO_OBJECT(self, "a frame larger than STREAMINFO says: going on with a decoder for any stream");
    FLACDec_SetMetaDataStreamInfoNumChannels(self->dec, si.channels);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(self->dec, si.minBlockSize);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(self->dec, si.maxBlockSize);
    FLACDec_SetMetaDataStreamInfoSampleRate(self->dec, si.sampleRate);
    FLACDec_SetMetaDataStreamInfoMinFrmSize(self->dec, si.minFrameSize);
    FLACDec_SetMetaDataStreamInfoMaxFrmSize(self->dec, si.maxFrameSize);
    FLACDec_SetMetaDataStreamInfoSampleSize(self->dec, si.bitsPerSample);
    FLACDec_SetMetaDataStreamInfoTotalSamples(self->dec, si.totalSamples);
    FLACDec_SetMetaDataStreamInfoMd5Sum(self->dec, si.md5);
    return FLACDec_Reposition(self->dec, &err) == 0;
}

/* The stream header as codec data, then the output format it gives. */
static gboolean configure(GstFlacDecLib *self, const guint8 *data, gsize size) {
    FLACDecStreamInfo si;
    uint32_t err = 0;
    if (size > G_MAXUINT32 || !take_codec_data(self, data, size, &err)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, (NULL),
                          ("stream header refused: %s", FLACDec_ErrorString(err)));
        return FALSE;
    }
    FLACDec_GetStreamInfo(self->dec, &si);
    FLACDec_GetOutputBuffSize(&self->capacity, self->dec, &err);
    if (!set_output(self, si.sampleRate, si.channels, si.bitsPerSample)) return FALSE;
    post_tags(self);
    self->ready = TRUE;
    GST_INFO_OBJECT(self, "%u Hz, %u channels, %u bits, %" G_GUINT64_FORMAT " samples", si.sampleRate,
                    si.channels, si.bitsPerSample, (guint64)si.totalSamples);
    return TRUE;
}

static gboolean gst_flacdeclib_start(GstAudioDecoder *base) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    /* The decoder is made once the codec data says for what. */
    self->dec = NULL;
    self->sized = FALSE;
    self->header = g_byte_array_new();
    self->ready = FALSE;
    self->capacity = 0;
    self->rechoose = FALSE;
    self->unsent = FALSE;
    gst_audio_decoder_set_estimate_rate(base, TRUE);
    return TRUE;
}

static gboolean gst_flacdeclib_stop(GstAudioDecoder *base) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    g_clear_pointer(&self->header, g_byte_array_unref);
    if (self->dec) FLACDec_Close(self->dec);
    g_clear_pointer(&self->dec, g_free);
    self->ready = FALSE;
    return TRUE;
}

/* The caps' streamheader, when the parser gives one: the whole stream header. */
static gboolean gst_flacdeclib_set_format(GstAudioDecoder *base, GstCaps *caps) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const GValue *headers = gst_structure_get_value(s, "streamheader");
    GByteArray *all;
    guint i;
    gboolean ok;
    if (!headers || !GST_VALUE_HOLDS_ARRAY(headers) || gst_value_array_get_size(headers) == 0) return TRUE;
    all = g_byte_array_new();
    for (i = 0; i < gst_value_array_get_size(headers); ++i) {
        const GValue *v = gst_value_array_get_value(headers, i);
        GstBuffer *b = G_VALUE_HOLDS(v, GST_TYPE_BUFFER) ? gst_value_get_buffer(v) : NULL;
        GstMapInfo map;
        if (b && gst_buffer_map(b, &map, GST_MAP_READ)) {
            g_byte_array_append(all, map.data, (guint)map.size);
            gst_buffer_unmap(b, &map);
        }
    }
    ok = configure(self, all->data, all->len);
    g_byte_array_unref(all);
    return ok;
}

/* A frame that is not delivered: counted against max-errors. */
static GstFlowReturn count_error(GstFlacDecLib *self, const char *why) {
    GstFlowReturn ret = GST_FLOW_OK;
    GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, (NULL), ("frame dropped: %s", why), ret);
    return ret;
}

static void shift_to_top(guint8 *out, gsize bytes) {
    gsize i;
    for (i = 0; i + 4 <= bytes; i += 4) {
        guint32 w;
        memcpy(&w, out + i, 4);
        w <<= 8;
        memcpy(out + i, &w, 4);
    }
}

/* Whether the last frame decoded fits the output format set. */
static gboolean same_shape(GstFlacDecLib *self) {
    return FLACDec_GetNumChannels(self->dec) == self->channels &&
           (FLACDec_GetSampleSize(self->dec) > 16) == (self->bits > 16);
}

/* The output format of the last frame decoded, set when it is not the one
 * negotiated: a container's codec data may give another channel count than
 * its frames carry, and pushing those under the old caps would be wrong
 * audio on an overlapping clock. */
static gboolean follow_frame_shape(GstFlacDecLib *self) {
    guint32 channels = FLACDec_GetNumChannels(self->dec), bits = FLACDec_GetSampleSize(self->dec);
    if (same_shape(self)) return TRUE;
    if (channels < 1 || channels > 8) return FALSE;
    GST_INFO_OBJECT(self, "frame of %u channels, %u bits, under caps of %u channels, %u bits: renegotiating",
                    channels, bits, self->channels, self->bits);
    return set_output(self, self->rate, channels, bits);
}

/* One frame from the start of data into a new output buffer, given more room
 * when the frame is larger than STREAMINFO said. *out is the mapped buffer on
 * result 0, else null. */
static uint32_t decode_one(GstFlacDecLib *self, const guint8 *data, gsize size, uint32_t *used, GstBuffer **out,
                           GstMapInfo *dst, uint32_t *outSize, uint32_t *samples, uint32_t *err) {
    uint32_t r;
    for (;;) {
        uint32_t room = 0;
        *out = gst_audio_decoder_allocate_output_buffer(GST_AUDIO_DECODER(self), self->capacity);
        if (!*out || !gst_buffer_map(*out, dst, GST_MAP_WRITE)) {
            g_clear_pointer(out, gst_buffer_unref);
            *used = 0;
            *err = FLACDEC_ERR_BUFFER;
            return 1;
        }
        *outSize = self->capacity;
        r = FLACDec_DecodeFrame(self->dec, data, (uint32_t)size, used, dst->data, outSize, samples, err, NULL);
        if (r == 0) return 0;
        gst_buffer_unmap(*out, dst);
        g_clear_pointer(out, gst_buffer_unref);
        if (r == 1 && *used == 0 && *err == FLACDEC_ERR_INSTANCE_TOO_SMALL) {
            if (!grow_decoder(self)) return r;
            continue;
        }
        if (r != 1 || *used != 0 || *err != FLACDEC_ERR_BUFFER || *outSize != 0) return r;
        /* Refused for room: the frame is larger than STREAMINFO said. */
        FLACDec_GetOutputBuffSize(&room, self->dec, err);
        if (room <= self->capacity) {
            *err = FLACDEC_ERR_BUFFER;
            return 1;
        }
        self->capacity = room;
    }
}

/* Frames of one input buffer that follow each other on the timeline and
 * share a format, as one output buffer. */
typedef struct {
    GstBuffer *audio; /* null while empty */
    guint64 first, end; /* samples per channel from the stream's start */
} Run;

/* The base class stamps what a frame gives from the timestamp of the input
 * buffer it holds (and clips to the segment by it). The parser's is wrong on
 * variable-blocking streams and on early encoders' sample-numbered frames;
 * the frame's own first sample is right, after a seek as anywhere (its time
 * rounded down, so that clipping to a segment cuts whole samples). A run
 * that a gap or a format change ends before the buffer does goes out as a
 * part of the input frame; the pending segment goes first, which the base
 * class sends only with a whole frame or a negotiation. */
static GstFlowReturn push_run(GstFlacDecLib *self, GstBuffer *in, Run *run, gboolean last) {
    GstAudioDecoder *base = GST_AUDIO_DECODER(self);
    GstBuffer *audio = run->audio;
    run->audio = NULL;
    if (!audio) return last ? gst_audio_decoder_finish_frame(base, NULL, 1) : GST_FLOW_OK;
    if (gst_buffer_is_writable(in))
        GST_BUFFER_PTS(in) = gst_util_uint64_scale(run->first, GST_SECOND, self->rate);
    /* A format set after the run's last output buffer was allocated (the
     * base class negotiates there) goes out before the run. */
    if ((!last || self->unsent) && !gst_audio_decoder_negotiate(base)) {
        gst_buffer_unref(audio);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (last) return gst_audio_decoder_finish_frame(base, audio, 1);
    return gst_audio_decoder_finish_subframe(base, audio);
}

/* Every frame the buffer holds, in order: the parser hands over several at
 * once when STREAMINFO's maximum frame size understates one, or after a
 * damaged header. A frame that is damaged, cut or fails its CRC-16 is
 * dropped and counted; what follows it still comes out. */
static GstFlowReturn decode_frames(GstFlacDecLib *self, GstBuffer *in, GstMapInfo *src) {
    /* A call takes less than 4 GiB; a parser's buffer is a few frames. */
    const guint8 *data = src->data;
    const gsize size = MIN(src->size, (gsize)G_MAXUINT32);
    GstFlowReturn ret = GST_FLOW_OK;
    Run run = {NULL, 0, 0};
    gsize pos = 0;
    while (pos < size && ret == GST_FLOW_OK) {
        GstBuffer *out = NULL;
        GstMapInfo dst;
        guint64 first = 0;
        gboolean keep;
        uint32_t used = 0, outSize = 0, samples = 0, err = 0;
        const uint32_t r = decode_one(self, data + pos, size - pos, &used, &out, &dst, &outSize, &samples, &err);
        if (r == FLACDEC_RESULT_NO_SYNC) break; /* no frame in the rest */
        if (r != 0) {
            ret = count_error(self, FLACDec_ErrorString(err));
            if (used == 0) break; /* cut, or not to be read */
            pos += used;
            continue;
        }
        pos += used;
        keep = FLACDec_GetFrameCrcStatus(self->dec) == FLACDEC_FRAME_CRC_OK;
        if (!keep) {
            ret = count_error(self, "CRC-16 mismatch");
        } else {
            FLACDec_GetFrameFirstSample(self->dec, &first);
            if (run.audio && (first != run.end || !same_shape(self))) ret = push_run(self, in, &run, FALSE);
            keep = ret == GST_FLOW_OK && follow_frame_shape(self);
            if (!keep && ret == GST_FLOW_OK) ret = count_error(self, "a format the caps cannot take");
        }
        if (!keep) {
            gst_buffer_unmap(out, &dst);
            gst_buffer_unref(out);
            continue;
        }
        /* After the format is settled: it says whether the words go to the top. */
        if (self->toTop) shift_to_top(dst.data, outSize);
        gst_buffer_unmap(out, &dst);
        gst_buffer_set_size(out, outSize);
        if (!run.audio) {
            run.audio = out;
            run.first = first;
        } else {
            run.audio = gst_buffer_append(run.audio, out);
        }
        run.end = first + samples;
    }
    /* Finishing the frame releases the input. */
    gst_buffer_unmap(in, src);
    if (ret != GST_FLOW_OK) {
        if (run.audio) gst_buffer_unref(run.audio);
        return ret;
    }
    return push_run(self, in, &run, TRUE);
}

static GstFlowReturn gst_flacdeclib_handle_frame(GstAudioDecoder *base, GstBuffer *in) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    GstMapInfo src;
    if (!in) return GST_FLOW_OK; /* nothing held back to drain */
    if (!gst_buffer_map(in, &src, GST_MAP_READ)) {
        const GstFlowReturn ret = count_error(self, "unreadable buffer");
        return ret != GST_FLOW_OK ? ret : gst_audio_decoder_finish_frame(base, NULL, 1);
    }
    if (GST_BUFFER_FLAG_IS_SET(in, GST_BUFFER_FLAG_HEADER) || !is_frame(src.data, src.size)) {
        /* Header buffers: kept until the first frame when the caps had none. */
        if (!self->ready) g_byte_array_append(self->header, src.data, (guint)src.size);
        gst_buffer_unmap(in, &src);
        return gst_audio_decoder_finish_frame(base, NULL, 1);
    }
    if (!self->ready && !configure(self, self->header->data, self->header->len)) {
        gst_buffer_unmap(in, &src);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (self->rechoose && !set_output(self, self->rate, self->channels, self->bits)) {
        gst_buffer_unmap(in, &src);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    return decode_frames(self, in, &src);
}

/* After a flushing seek the parser hands over frames of the new position;
 * the decoder needs nothing but a fresh start on the same stream. */
static void gst_flacdeclib_flush(GstAudioDecoder *base, gboolean hard) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    uint32_t err = 0;
    (void)hard;
    if (self->ready) FLACDec_Reposition(self->dec, &err);
}

/* Downstream asks again (a sink linked late, a filter changed its caps): a
 * deep stream may have to move between S24_32LE and S32LE. The change waits
 * for the next input buffer, so that no output buffer mixes the two. */
static gboolean gst_flacdeclib_negotiate(GstAudioDecoder *base) {
    GstFlacDecLib *self = GST_FLACDECLIB(base);
    if (self->ready && self->bits > 16) {
        GstAudioInfo info;
        gst_audio_info_init(&info);
        gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, (gint)self->rate, (gint)self->channels,
                                  channel_positions[self->channels - 1]);
        if ((deep_format(self, &info) == GST_AUDIO_FORMAT_S32LE) != self->toTop) self->rechoose = TRUE;
    }
    if (!GST_AUDIO_DECODER_CLASS(gst_flacdeclib_parent_class)->negotiate(base)) return FALSE;
    self->unsent = FALSE;
    return TRUE;
}

static void gst_flacdeclib_class_init(GstFlacDecLibClass *klass) {
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstAudioDecoderClass *dec = GST_AUDIO_DECODER_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "FLAC decoder (flacdec library)", "Codec/Decoder/Audio",
                                          "Decodes framed FLAC with the flacdec library", "flacdec");
    dec->start = GST_DEBUG_FUNCPTR(gst_flacdeclib_start);
    dec->stop = GST_DEBUG_FUNCPTR(gst_flacdeclib_stop);
    dec->set_format = GST_DEBUG_FUNCPTR(gst_flacdeclib_set_format);
    dec->handle_frame = GST_DEBUG_FUNCPTR(gst_flacdeclib_handle_frame);
    dec->flush = GST_DEBUG_FUNCPTR(gst_flacdeclib_flush);
    dec->negotiate = GST_DEBUG_FUNCPTR(gst_flacdeclib_negotiate);
}

static void gst_flacdeclib_init(GstFlacDecLib *self) {
    gst_audio_decoder_set_needs_format(GST_AUDIO_DECODER(self), TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(self));
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(flacdeclib_debug, "flacdeclib", 0, "FLAC decoder on the flacdec library");
    return gst_element_register(plugin, "flacdeclib", GST_RANK_NONE, GST_TYPE_FLACDECLIB);
}

/* GST_PLUGIN_DEFINE names the package through PACKAGE as well. */
#define PACKAGE "flacdec"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, flacdeclib, "FLAC decoding with the flacdec library",
                  plugin_init, FLACDEC_VERSION_STRING, "BSD", "flacdec", "flacdec")
