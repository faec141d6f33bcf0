/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * avformat_host: decodes the FLAC track of any container FFmpeg's libavformat
 * reads (.flac, Ogg FLAC, Matroska, MP4) the way a packet host does: the
 * demuxer gives the stream's codec data once and then one packet per frame;
 * the decoder takes the codec data with FLACDec_SetCodecData as the demuxer
 * hands it over and each packet with one FLACDec_DecodeFrame call.
 *
 *   avformat_host IN [SAMPLE] > OUT.pcm
 *
 * The output is raw interleaved little-endian samples at the stream's depth
 * in whole bytes, the bytes STREAMINFO's MD5 signature covers; with SAMPLE,
 * from that sample (per channel) on: the demuxer seeks there
 * (av_seek_frame) and the samples before it in the first frame are dropped.
 *
 * What such a host needs, and what it does not: every call starts reading at
 * the packet's first byte, so it keeps no unconsumed input between calls (a
 * whole packet is one frame) and needs no FLACDec_GetStreamHeaderSize, no
 * windows and, after a seek in the container, no FLACDec_Reposition: the
 * next packet decodes as any other. The output buffer is sized from the
 * stream (FLACDec_GetOutputBuffSize) and grown on the one refusal that says
 * a frame needs more.
 *
 * Seeking: the demuxer takes a timestamp in the track's time base, so the
 * target sample is rounded down into it; where a tick is longer than a
 * sample (Matroska's milliseconds) the container rounded the frames'
 * timestamps too, and a frame that starts before the target may carry the
 * target's tick or the next: the seek asks for one tick earlier. The frames'
 * places come from the decoder (FLACDec_GetFrameFirstSample), not from the
 * container, so a seek that still lands past the target is seen and made
 * again further back.
 *
 * Exit status: 0 decoded; 1 no FLAC track or unreadable; 2 usage; 3 damaged
 * frames; 4 truncated; 5 output not writable.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>

#include <flacdec.h>

/* One frame's interleaved containers to the stream's depth in whole bytes. */
static size_t to_pcm(const uint8_t *out, uint32_t samples, uint32_t channels, uint32_t bits, uint8_t *pcm) {
    const uint32_t bytes = (bits + 7) / 8, n = samples * channels;
    size_t at = 0;
    uint32_t i, k;
    for (i = 0; i < n; ++i) {
        uint32_t v;
        if (bits <= 16) {
            int16_t s;
            memcpy(&s, out + 2 * (size_t)i, 2);
            v = (uint32_t)(s >> (16 - bits));
        } else {
            int32_t w;
            memcpy(&w, out + 4 * (size_t)i, 4);
            v = (uint32_t)(w >> (24 - bits));
        }
        for (k = 0; k < bytes; ++k) pcm[at++] = (uint8_t)(v >> (8 * k));
    }
    return at;
}

/* Seeks the demuxer to the packet that holds `target` or an earlier one,
 * `back` maximum blocks further back than the target's tick (more after a
 * seek that landed past it). Returns 0, or a negative AVERROR when the
 * demuxer cannot seek: then decoding goes on where it is, from the start. */
static int seek_before(AVFormatContext *fmt, int track, uint64_t target, uint32_t rate, uint32_t maxBlock,
                       uint64_t back) {
    const AVRational tb = fmt->streams[track]->time_base;
    const int64_t perTick = (int64_t)tb.num * rate; /* samples per tick, times tb.den */
    const uint64_t from = target - (target < back * maxBlock ? target : back * maxBlock);
    int64_t ts = av_rescale_rnd((int64_t)from, tb.den, perTick, AV_ROUND_DOWN);
    if (perTick > tb.den && ts > 0) --ts;
    if (fmt->streams[track]->start_time != AV_NOPTS_VALUE) ts += fmt->streams[track]->start_time;
    return av_seek_frame(fmt, track, ts, AVSEEK_FLAG_BACKWARD);
}

int main(int argc, char **argv) {
    AVFormatContext *fmt = NULL;
    AVPacket *pkt = NULL;
    FLACDecInstance *dec = NULL;
    FLACDecStreamInfo info;
    uint8_t *out = NULL, *pcm = NULL;
    uint32_t size = 0, err = 0, capacity = 0;
    uint64_t next = 0; /* where the frame after the last one starts */
    unsigned long damaged = 0;
    int status = 0, track;
    uint64_t target = 0; /* the first sample to write */
    uint64_t back = 0;   /* how far before the target the last seek went, in blocks */
    int placed = 1;      /* the first frame after the seek was found at or before the target */

    if (argc == 3) {
        char *end;
        errno = 0;
        target = strtoull(argv[2], &end, 10);
        if (errno != 0 || end == argv[2] || *end != '\0' || argv[2][0] == '-') argc = 0;
    }
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s IN [SAMPLE] > OUT.pcm\n", argv[0]);
        return 2;
    }
    if (avformat_open_input(&fmt, argv[1], NULL, NULL) != 0 || avformat_find_stream_info(fmt, NULL) < 0) {
        fprintf(stderr, "%s: not a container libavformat reads\n", argv[1]);
        if (fmt) avformat_close_input(&fmt);
        return 1;
    }
    track = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, NULL, 0);
    if (track < 0 || fmt->streams[track]->codecpar->codec_id != AV_CODEC_ID_FLAC) {
        fprintf(stderr, "%s: no FLAC track\n", argv[1]);
        avformat_close_input(&fmt);
        return 1;
    }

    FLACDec_GetInstanceSize(&size, &err);
    dec = (FLACDecInstance *)malloc(size);
    pcm = (uint8_t *)malloc(65536 * 8 * 3);
    pkt = av_packet_alloc();
    if (!dec || !pcm || !pkt || FLACDec_Create(dec, &err) != 0 || FLACDec_Init(dec, &err) != 0) {
        fprintf(stderr, "cannot set up the decoder\n");
        status = 1;
    } else {
        /* The codec data as the demuxer gives it (the bare STREAMINFO body
         * from FFmpeg's demuxers; the other forms are taken as well). */
        const AVCodecParameters *par = fmt->streams[track]->codecpar;
        if (!par->extradata ||
            FLACDec_SetCodecData(dec, par->extradata, (uint32_t)par->extradata_size, &err) != 0) {
            fprintf(stderr, "%s: codec data: %s\n", argv[1], par->extradata ? FLACDec_ErrorString(err) : "none");
            status = 1;
        }
    }
    if (status == 0) {
        FLACDec_GetStreamInfo(dec, &info);
        FLACDec_GetOutputBuffSize(&capacity, dec, &err);
        FLACDec_SetOutputLayout(dec, FLACDEC_LAYOUT_INTERLEAVED);
        out = (uint8_t *)malloc(capacity);
        if (!out) status = 1;
    }
    if (status == 0 && target > 0) placed = seek_before(fmt, track, target, info.sampleRate, info.maxBlockSize, 0) < 0;

    while (status == 0 && av_read_frame(fmt, pkt) >= 0) {
        uint32_t used = 0, outSize = capacity, samples = 0, r;
        if (pkt->stream_index != track) {
            av_packet_unref(pkt);
            continue;
        }
        /* The last argument stays null: the codec data set the stream up. */
        r = FLACDec_DecodeFrame(dec, pkt->data, (uint32_t)pkt->size, &used, out, &outSize, &samples, &err, NULL);
        if (r == 1 && used == 0 && outSize == 0 && err == FLACDEC_ERR_BUFFER) {
            /* Refused for room (STREAMINFO understates the block size): grow, once. */
            uint32_t room = 0, queryErr;
            uint8_t *grown;
            /* Its own error word: err keeps saying why the frame was refused. */
            FLACDec_GetOutputBuffSize(&room, dec, &queryErr);
            if (room > capacity && (grown = (uint8_t *)realloc(out, room)) != NULL) {
                out = grown;
                capacity = outSize = room;
                r = FLACDec_DecodeFrame(dec, pkt->data, (uint32_t)pkt->size, &used, out, &outSize, &samples, &err,
                                        NULL);
            }
        }
        if (r == 0) {
            uint64_t first = next;
            uint32_t skip = 0;
            const uint32_t channels = FLACDec_GetNumChannels(dec), bits = FLACDec_GetSampleSize(dec);
            size_t n;
            FLACDec_GetFrameFirstSample(dec, &first);
            if (!placed && first > target && back * info.maxBlockSize < target) {
                /* Landed past the target: again, further back, at last from
                 * the start. */
                av_packet_unref(pkt);
                back = back ? 2 * back : 1;
                placed = seek_before(fmt, track, target, info.sampleRate, info.maxBlockSize, back) < 0;
                continue;
            }
            placed = 1;
            if (FLACDec_GetFrameCrcStatus(dec) != FLACDEC_FRAME_CRC_OK) ++damaged;
            next = first + samples;
            if (first < target) skip = target - first < samples ? (uint32_t)(target - first) : samples;
            n = to_pcm(out + (size_t)skip * channels * (bits <= 16 ? 2 : 4), samples - skip, channels, bits, pcm);
            if (fwrite(pcm, 1, n, stdout) != n) status = 5;
        } else {
            /* A packet is a whole frame: one that does not decode is damaged or cut. */
            fprintf(stderr, "packet at %lld: %s\n", (long long)pkt->pos, FLACDec_ErrorString(err));
            ++damaged;
        }
        av_packet_unref(pkt);
    }
    if (status == 0 && fflush(stdout) != 0) status = 5;
    if (status == 0 && info.totalSamples != 0 && next < info.totalSamples) {
        fprintf(stderr, "truncated: %lu of %lu samples\n", (unsigned long)next, (unsigned long)info.totalSamples);
        status = 4;
    }
    if (status == 0 && damaged) {
        fprintf(stderr, "%lu damaged %s\n", damaged, damaged == 1 ? "frame" : "frames");
        status = 3;
    }
    if (dec) FLACDec_Close(dec);
    free(dec);
    free(out);
    free(pcm);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return status;
}
