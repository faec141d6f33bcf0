/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * avformat_host: decodes the FLAC track of any container FFmpeg's libavformat
 * reads (.flac, Ogg FLAC, Matroska, MP4) the way a packet host does: the
 * demuxer gives the stream's codec data once and then one packet per frame;
 * the decoder takes the codec data with FLACDec_SetCodecData as the demuxer
 * hands it over and each packet with one FLACDec_DecodeFrame call.
 *
 *   avformat_host IN > OUT.pcm
 *
 * The output is raw interleaved little-endian samples at the stream's depth
 * in whole bytes, the bytes STREAMINFO's MD5 signature covers.
 *
 * What such a host needs, and what it does not: every call starts reading at
 * the packet's first byte, so it keeps no unconsumed input between calls (a
 * whole packet is one frame) and needs no FLACDec_GetStreamHeaderSize, no
 * windows and, after a seek in the container, no FLACDec_Reposition: the
 * next packet decodes as any other. The output buffer is sized from the
 * stream (FLACDec_GetOutputBuffSize) and grown on the one refusal that says
 * a frame needs more.
 *
 * Exit status: 0 decoded; 1 no FLAC track or unreadable; 2 usage; 3 damaged
 * frames; 4 truncated; 5 output not writable.
 */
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

    if (argc != 2) {
        fprintf(stderr, "usage: %s IN > OUT.pcm\n", argv[0]);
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
            size_t n;
            if (FLACDec_GetFrameCrcStatus(dec) != FLACDEC_FRAME_CRC_OK) ++damaged;
            FLACDec_GetFrameFirstSample(dec, &first);
            next = first + samples;
            n = to_pcm(out, samples, FLACDec_GetNumChannels(dec), FLACDec_GetSampleSize(dec), pcm);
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
