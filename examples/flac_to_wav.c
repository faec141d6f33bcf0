/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * flac_to_wav: decodes a FLAC file to a WAV file with the flacdec C API.
 *
 *   flac_to_wav IN.flac OUT.wav      a 16-bit WAV for streams of up to 16
 *                                    bits, a 24-bit WAV for deeper ones
 *                                    (written by libsndfile)
 *   flac_to_wav -r IN.flac OUT.pcm   raw interleaved little-endian samples
 *                                    instead, at the stream's own depth in
 *                                    whole bytes (what STREAMINFO's MD5 covers)
 *
 * The file is read in windows and handed to the decoder the way a media host
 * does: each call gets the bytes at hand and the host advances by the
 * consumed count. The first window is grown until it holds the whole stream
 * header (FLACDec_GetStreamHeaderSize), so large pictures or padding are fine.
 *
 * The output is written to a temporary file beside OUT and renamed to OUT
 * only when the whole stream decoded cleanly: a bad input never touches OUT.
 *
 * Exit status: 0 decoded; 1 input unreadable, a directory, or not a FLAC
 * stream; 2 usage; 3 damaged frames (a frame failed to decode, failed its
 * CRC-16, or a gap in the timeline); 4 truncated (input ended inside a frame
 * or before STREAMINFO's total); 5 output not writable.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <flacdec.h>

enum { EXIT_INPUT = 1, EXIT_USAGE = 2, EXIT_DAMAGED = 3, EXIT_TRUNCATED = 4, EXIT_OUTPUT = 5 };

#define WINDOW (1u << 20)
/* A frame is at most about 1.6 MB (8 channels of 65,536 verbatim 24-bit samples). */
#define MAX_WINDOW (1u << 23)
#define OUTPUT_CAPACITY (8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL)

/* The input file and the bytes read from it but not yet consumed. */
typedef struct {
    FILE *f;
    uint8_t *buf;
    size_t cap, start, end;
    uint64_t base; /* file offset of buf[0] */
    int eof, error;
} Input;

/* Makes at least `want` unconsumed bytes available, or all the file has left. */
static void fill(Input *in, size_t want) {
    if (in->end - in->start >= want) return;
    if (in->start != 0) {
        memmove(in->buf, in->buf + in->start, in->end - in->start);
        in->base += in->start;
        in->end -= in->start;
        in->start = 0;
    }
    if (want > in->cap) {
        uint8_t *grown = (uint8_t *)realloc(in->buf, want);
        if (!grown) {
            in->error = 1;
            return;
        }
        in->buf = grown;
        in->cap = want;
    }
    while (!in->eof && in->end < want) {
        const size_t got = fread(in->buf + in->end, 1, in->cap - in->end, in->f);
        in->end += got;
        if (got == 0) {
            in->eof = 1;
            in->error = ferror(in->f);
        }
    }
}

/* STREAMINFO's total samples per channel (0: unknown), from the stream's first
 * bytes: the first block after the marker. */
static uint64_t stream_total(const uint8_t *p, size_t size) {
    size_t i;
    for (i = 0; i + 26 <= size; ++i) {
        if (memcmp(p + i, "fLaC", 4) == 0) {
            const uint8_t *b = p + i + 8; /* STREAMINFO's body */
            if ((p[i + 4] & 0x7F) != 0) return 0;
            return (uint64_t)(b[13] & 0x0F) << 32 | (uint64_t)b[14] << 24 | (uint64_t)b[15] << 16 |
                   (uint64_t)b[16] << 8 | b[17];
        }
    }
    return 0;
}

/* Where the decoded audio goes: a temporary file beside the target. */
typedef struct {
    int raw;
    char *tmpPath;
    FILE *rawFile;
    SNDFILE *wav;
    uint32_t channels, rate, bits;
    int32_t *interleaved;
    uint8_t *bytes;
} Output;

static int output_open(Output *o, const char *target) {
    const mode_t mask = umask(0);
    int fd;
    umask(mask);
    o->tmpPath = (char *)malloc(strlen(target) + 8);
    if (!o->tmpPath) return 0;
    sprintf(o->tmpPath, "%s.XXXXXX", target);
    fd = mkstemp(o->tmpPath);
    if (fd < 0) {
        free(o->tmpPath);
        o->tmpPath = NULL;
        return 0;
    }
    fchmod(fd, 0666 & ~mask);
    if (o->raw) {
        o->rawFile = fdopen(fd, "wb");
        if (o->rawFile) return 1;
    } else {
        SF_INFO info;
        memset(&info, 0, sizeof info);
        info.samplerate = (int)o->rate;
        info.channels = (int)o->channels;
        info.format = SF_FORMAT_WAV | (o->bits <= 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        o->wav = sf_open_fd(fd, SFM_WRITE, &info, 1);
        if (o->wav) return 1;
        fprintf(stderr, "libsndfile: %s\n", sf_strerror(NULL));
    }
    close(fd);
    return 0;
}

/* Writes one decoded frame (planar, as the decoder delivers it). */
static int output_frame(Output *o, const uint8_t *planar, uint32_t samples) {
    const uint32_t channels = o->channels, bits = o->bits, bytesPerSample = (bits + 7) / 8;
    uint32_t i, c;
    size_t n = 0;
    for (i = 0; i < samples; ++i) {
        for (c = 0; c < channels; ++c) {
            const size_t at = (size_t)c * samples + i;
            int32_t full; /* the sample at 32-bit full scale */
            if (bits <= 16) {
                int16_t s;
                memcpy(&s, planar + 2 * at, 2);
                full = (int32_t)((uint32_t)(int32_t)s << 16);
            } else {
                uint32_t w;
                memcpy(&w, planar + 4 * at, 4);
                full = (int32_t)(w << 8);
            }
            if (o->raw) {
                /* Arithmetic shift back to the stream's depth (what gcc and clang do). */
                const uint32_t v = (uint32_t)(full >> (32 - bits));
                uint32_t k;
                for (k = 0; k < bytesPerSample; ++k) o->bytes[n++] = (uint8_t)(v >> (8 * k));
            } else {
                o->interleaved[n++] = full;
            }
        }
    }
    if (o->raw) return fwrite(o->bytes, 1, n, o->rawFile) == n;
    return sf_writef_int(o->wav, o->interleaved, samples) == (sf_count_t)samples;
}

/* Closes the temporary file and renames it to the target, or removes it. */
static int output_finish(Output *o, const char *target, int keep) {
    int ok = 1;
    if (o->rawFile && fclose(o->rawFile) != 0) ok = 0;
    if (o->wav && sf_close(o->wav) != 0) ok = 0;
    if (o->tmpPath) {
        if (keep && ok && rename(o->tmpPath, target) != 0) ok = 0;
        if (!keep || !ok) remove(o->tmpPath);
        free(o->tmpPath);
    }
    o->rawFile = NULL;
    o->wav = NULL;
    o->tmpPath = NULL;
    return ok;
}

static int is_directory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int main(int argc, char **argv) {
    Input in;
    Output o;
    const char *inPath, *outPath;
    uint32_t instanceSize = 0, err = 0, needed = 0, window = WINDOW;
    uint64_t total, written = 0, next = 0; /* next: where the frame after the last one starts */
    unsigned long damaged = 0, frames = 0;
    int status = 0, truncated = 0, skipped = 0, arg = 1;
    FLACDecInstance *dec = NULL;
    uint8_t *out = NULL;

    memset(&in, 0, sizeof in);
    memset(&o, 0, sizeof o);
    if (argc > 1 && strcmp(argv[1], "-r") == 0) {
        o.raw = 1;
        arg = 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [-r] IN.flac OUT\n", argv[0]);
        return EXIT_USAGE;
    }
    inPath = argv[arg];
    outPath = argv[arg + 1];
    if (is_directory(inPath)) {
        fprintf(stderr, "%s: is a directory\n", inPath);
        return EXIT_INPUT;
    }
    if (is_directory(outPath)) {
        fprintf(stderr, "%s: is a directory\n", outPath);
        return EXIT_OUTPUT;
    }
    in.f = fopen(inPath, "rb");
    if (!in.f) {
        fprintf(stderr, "%s: %s\n", inPath, strerror(errno));
        return EXIT_INPUT;
    }

    /* The first window holds the marker, every metadata block and a window of frames. */
    fill(&in, WINDOW);
    while (!in.error && FLACDec_GetStreamHeaderSize(in.buf, (uint32_t)in.end, &needed, &err) != 0 &&
           err == FLACDEC_ERR_BUFFER && !in.eof)
        fill(&in, needed > 2 * in.end ? needed : 2 * in.end);  /* geometric: each look walks it all */
    if (in.error) {
        fprintf(stderr, "%s: read error\n", inPath);
        status = EXIT_INPUT;
        goto done;
    }
    if (err == FLACDEC_ERR_BUFFER) {
        fprintf(stderr, "%s: truncated inside the metadata (%lu of %lu bytes)\n", inPath, (unsigned long)in.end,
                (unsigned long)needed);
        status = EXIT_TRUNCATED;
        goto done;
    }
    if (err != FLACDEC_SUCCESS) {
        fprintf(stderr, "%s: not a FLAC stream (%s)\n", inPath, FLACDec_ErrorString(err));
        status = EXIT_INPUT;
        goto done;
    }
    window = needed + WINDOW;
    total = stream_total(in.buf, in.end);

    FLACDec_GetInstanceSize(&instanceSize, &err);
    dec = (FLACDecInstance *)malloc(instanceSize);
    out = (uint8_t *)malloc(OUTPUT_CAPACITY);
    o.interleaved = (int32_t *)malloc(65536 * 8 * sizeof(int32_t));
    o.bytes = (uint8_t *)malloc(65536 * 8 * 3);
    if (!dec || !out || !o.interleaved || !o.bytes || FLACDec_Create(dec, &err) != 0 ||
        FLACDec_Init(dec, &err) != 0) {
        fprintf(stderr, "cannot set up the decoder\n");
        status = EXIT_INPUT;
        goto done;
    }

    for (;;) {
        uint32_t used = 0, outSize = OUTPUT_CAPACITY, samples = 0, r;
        size_t avail;
        fill(&in, window);
        if (in.error) {
            fprintf(stderr, "%s: read error\n", inPath);
            status = EXIT_INPUT;
            break;
        }
        avail = in.end - in.start;
        if (avail == 0) break;
        r = FLACDec_DecodeFrame(dec, in.buf + in.start, (uint32_t)avail, &used, out, &outSize, &samples, &err, NULL);
        if (r == 0) {
            uint64_t first = 0;
            window = WINDOW;
            ++frames;
            if (FLACDec_GetFrameCrcStatus(dec) == FLACDEC_FRAME_CRC_MISMATCH) {
                fprintf(stderr, "frame at byte %lu does not match its CRC-16\n", (unsigned long)(in.base + in.start));
                ++damaged;
            }
            /* A gap in the timeline that no skipped frame explains. */
            if (FLACDec_GetFrameFirstSample(dec, &first) != 0) first = next;
            if (first != next && !skipped) {
                fprintf(stderr, "frame at byte %lu starts at sample %lu, not %lu\n",
                        (unsigned long)(in.base + in.start), (unsigned long)first, (unsigned long)next);
                ++damaged;
            }
            next = first + samples;
            skipped = 0;
            if (!o.tmpPath) {
                o.channels = FLACDec_GetNumChannels(dec);
                o.rate = FLACDec_GetSampleRate(dec);
                o.bits = FLACDec_GetSampleSize(dec);
                if (!output_open(&o, outPath)) {
                    fprintf(stderr, "%s: cannot write beside it (%s)\n", outPath, strerror(errno));
                    status = EXIT_OUTPUT;
                    break;
                }
            } else if (FLACDec_GetNumChannels(dec) != o.channels || FLACDec_GetSampleSize(dec) != o.bits) {
                fprintf(stderr, "frame %lu changes the channel count or the depth\n", frames);
                ++damaged;
                in.start += used;
                continue;
            }
            if (!output_frame(&o, out, samples)) {
                fprintf(stderr, "%s: write error\n", outPath);
                status = EXIT_OUTPUT;
                break;
            }
            written += samples;
            in.start += used;
            continue;
        }
        if (r == 1 && used != 0) { /* a damaged frame: skip the bytes it used */
            fprintf(stderr, "damaged frame at byte %lu: %s\n", (unsigned long)(in.base + in.start),
                    FLACDec_ErrorString(err));
            ++damaged;
            skipped = 1;
            in.start += used;
            continue;
        }
        /* Result 1 with nothing consumed (input ends inside a frame) or
         * result 4 (no frame sync in what was given). */
        if (!in.eof) {
            if (window < MAX_WINDOW && !(r == FLACDEC_RESULT_NO_SYNC && used != 0)) {
                window *= 2; /* a frame cut by the window's end: read on */
                continue;
            }
            /* Bytes that hold no frame. */
            fprintf(stderr, "no frame in %lu bytes at byte %lu\n", (unsigned long)(used ? used : 1),
                    (unsigned long)(in.base + in.start));
            ++damaged;
            skipped = 1;
            in.start += used ? used : 1;
            continue;
        }
        if (r == 1) truncated = 1;
        break; /* at the end of the file, bytes that hold no frame are left over */
    }
    /* Lost frames inside the stream are damage; audio missing at its end is truncation. */
    if (status == 0 && total != 0 && next < total) truncated = 1;
    if (status == 0 && frames == 0) {
        fprintf(stderr, "%s: no audio frame\n", inPath);
        status = truncated ? EXIT_TRUNCATED : EXIT_INPUT;
    } else if (status == 0 && truncated) {
        fprintf(stderr, "%s: truncated at byte %lu: %lu of %lu samples\n", inPath, (unsigned long)(in.base + in.end),
                (unsigned long)next, (unsigned long)total);
        status = EXIT_TRUNCATED;
    } else if (status == 0 && damaged) {
        fprintf(stderr, "%s: %lu damaged frames\n", inPath, damaged);
        status = EXIT_DAMAGED;
    }
    if (!output_finish(&o, outPath, status == 0) && status == 0) {
        fprintf(stderr, "%s: cannot write (%s)\n", outPath, strerror(errno));
        status = EXIT_OUTPUT;
    }
    if (status == 0) fprintf(stderr, "%lu frames, %lu samples per channel\n", frames, (unsigned long)written);
done:
    output_finish(&o, outPath, 0); /* a no-op after the finish above */
    if (dec) FLACDec_Close(dec);
    free(dec);
    free(out);
    free(o.interleaved);
    free(o.bytes);
    free(in.buf);
    fclose(in.f);
    return status;
}
