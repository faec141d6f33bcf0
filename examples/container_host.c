/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * container_host: decodes FLAC frames the way a media host does when a
 * container (MP4, Matroska, Ogg) has already given it the stream's
 * parameters as codec data: the host hands that to FLACDec_SetCodecData,
 * which takes STREAMINFO in any of the forms containers store it, then hands
 * the decoder frames only. The decoder expects frames from then on; the last
 * argument of FLACDec_DecodeFrame stays null.
 *
 *   container_host IN.flac > OUT.pcm
 *
 * Here the "container" is the FLAC file itself: its codec data is the
 * stream header at its start, marker and metadata blocks
 * (FLACDec_GetStreamHeaderSize tells how far it reaches, so the first read
 * is grown to hold it all), and the decoder is fed from the first frame on,
 * in windows, advancing by the consumed count. The output is raw interleaved
 * little-endian samples at the stream's depth in whole bytes, the bytes
 * STREAMINFO's MD5 signature covers.
 *
 * Exit status: 0 decoded; 1 not a FLAC file or unreadable; 2 usage;
 * 3 damaged frames; 4 truncated; 5 output not writable.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <flacdec.h>

#define WINDOW (1u << 20)

int main(int argc, char **argv) {
    static uint8_t window[2 * WINDOW];
    uint8_t *header = NULL, *out = NULL, *pcm = NULL;
    uint32_t have = 0, needed = WINDOW, err = 0, instanceSize = 0, capacity = 0;
    size_t fill, start = 0;
    uint64_t next = 0; /* where the frame after the last one starts */
    unsigned long damaged = 0;
    int status = 0, eof = 0, wantMore = 0;
    FLACDecStreamInfo track;
    FLACDecInstance *dec;
    FILE *f;

    if (argc != 2) {
        fprintf(stderr, "usage: %s IN.flac > OUT.pcm\n", argv[0]);
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    /* The container's part: read until the metadata is all in, take STREAMINFO. */
    for (;;) {
        uint8_t *grown = (uint8_t *)realloc(header, needed);
        if (!grown) {
            free(header);
            return 1;
        }
        header = grown;
        have += (uint32_t)fread(header + have, 1, needed - have, f);
        if (FLACDec_GetStreamHeaderSize(header, have, &needed, &err) == 0) break;
        if (err != FLACDEC_ERR_BUFFER || feof(f) || ferror(f)) {
            fprintf(stderr, "%s: %s\n", argv[1],
                    err == FLACDEC_ERR_BUFFER ? "truncated inside the metadata" : "not a FLAC stream");
            free(header);
            fclose(f);
            return err == FLACDEC_ERR_BUFFER ? 4 : 1;
        }
        /* Grow geometrically: `needed` may be only the next block's header. */
        if (needed < 2 * have) needed = 2 * have;
    }
    FLACDec_GetInstanceSize(&instanceSize, &err);
    dec = (FLACDecInstance *)malloc(instanceSize);
    pcm = (uint8_t *)malloc(65536 * 8 * 3);
    if (!dec || !pcm || FLACDec_Create(dec, &err) != 0 || FLACDec_Init(dec, &err) != 0) {
        fprintf(stderr, "cannot set up the decoder\n");
        free(header);
        free(dec);
        free(pcm);
        fclose(f);
        return 1;
    }
    /* The container's codec data: here the whole stream header. */
    if (FLACDec_SetCodecData(dec, header, needed, &err) != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], FLACDec_ErrorString(err));
        status = 1;
    }
    FLACDec_GetStreamInfo(dec, &track);
    /* Frames start at `needed`; what was read past it is the first window's start. */
    fill = have - needed;
    memcpy(window, header + needed, fill);
    free(header);
    /* Room for the stream's largest frame, grown if a frame needs more. */
    FLACDec_GetOutputBuffSize(&capacity, dec, &err);
    out = (uint8_t *)malloc(capacity);
    if (!out) status = 1;
    FLACDec_SetOutputLayout(dec, FLACDEC_LAYOUT_INTERLEAVED);

    while (status == 0) {
        uint32_t used = 0, outSize = capacity, samples = 0, r;
        /* Keep a window's worth at hand: slide what is left down and read on. */
        if (!eof && (fill - start < WINDOW || wantMore)) {
            memmove(window, window + start, fill - start);
            fill -= start;
            start = 0;
            fill += fread(window + fill, 1, sizeof window - fill, f);
            eof = feof(f) || ferror(f);
            wantMore = 0;
        }
        if (fill == start) break;
        r = FLACDec_DecodeFrame(dec, window + start, (uint32_t)(fill - start), &used, out, &outSize, &samples, &err,
                                NULL);
        if (r == 1 && used == 0 && outSize == 0 && err == FLACDEC_ERR_BUFFER) {
            /* Refused for room: the frame is larger than STREAMINFO said. */
            uint32_t room = 0;
            uint8_t *grown;
            FLACDec_GetOutputBuffSize(&room, dec, &err);
            if (room > capacity && (grown = (uint8_t *)realloc(out, room)) != NULL) {
                out = grown;
                capacity = room;
                continue;
            }
        }
        if (r == 0) {
            const uint32_t channels = FLACDec_GetNumChannels(dec), bits = FLACDec_GetSampleSize(dec);
            const uint32_t bytes = (bits + 7) / 8;
            uint32_t i, c, k;
            size_t n = 0;
            uint64_t first = next;
            if (FLACDec_GetFrameCrcStatus(dec) != FLACDEC_FRAME_CRC_OK) ++damaged;
            FLACDec_GetFrameFirstSample(dec, &first);
            next = first + samples;
            /* Interleaved 16-bit or 32-bit containers to the stream's depth. */
            for (i = 0; i < samples; ++i) {
                for (c = 0; c < channels; ++c) {
                    const size_t at = (size_t)i * channels + c;
                    uint32_t v;
                    if (bits <= 16) {
                        int16_t s;
                        memcpy(&s, out + 2 * at, 2);
                        v = (uint32_t)(s >> (16 - bits));
                    } else {
                        int32_t w;
                        memcpy(&w, out + 4 * at, 4);
                        v = (uint32_t)(w >> (24 - bits));
                    }
                    for (k = 0; k < bytes; ++k) pcm[n++] = (uint8_t)(v >> (8 * k));
                }
            }
            if (fwrite(pcm, 1, n, stdout) != n) {
                status = 5;
                break;
            }
            start += used;
        } else if (r == 1 && used != 0) { /* damaged: skip what the frame used */
            fprintf(stderr, "damaged frame: %s\n", FLACDec_ErrorString(err));
            ++damaged;
            start += used;
        } else if (!eof && r == 1 && fill - start < sizeof window) {
            wantMore = 1; /* a frame cut by the window's end: read on */
        } else if (!eof) { /* no frame in a full window */
            fprintf(stderr, "no frame in %lu bytes\n", (unsigned long)(fill - start));
            ++damaged;
            start += used ? used : 1;
        } else {
            if (r == 1) fprintf(stderr, "the input ends inside a frame\n");
            break;
        }
    }
    if (status == 0 && fflush(stdout) != 0) status = 5;
    if (status == 0 && track.totalSamples != 0 && next < track.totalSamples) {
        fprintf(stderr, "truncated: %lu of %lu samples\n", (unsigned long)next, (unsigned long)track.totalSamples);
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
    fclose(f);
    return status;
}
