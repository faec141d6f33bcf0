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

/* What the host does after a FLACDec_DecodeFrame call, from its result, the
 * consumed count and the error word: the table in the README. */
typedef enum {
    STEP_FRAME,         /* result 0: take the frame, skip the consumed bytes */
    STEP_SKIP_DAMAGED,  /* result 1, consumed > 0: skip the damaged frame, call again */
    STEP_MORE_INPUT,    /* result 1, consumed 0, FLACDEC_ERR_BUFFER: the same bytes with more after them */
    STEP_NO_SYNC,       /* FLACDEC_RESULT_NO_SYNC: skip the consumed bytes, call again with more */
    STEP_STOP           /* result 1, consumed 0, any other error: not a stream the decoder reads */
} Step;

static Step next_step(uint32_t result, uint32_t consumed, uint32_t error) {
    if (result == 0) return STEP_FRAME;
    if (result == FLACDEC_RESULT_NO_SYNC) return STEP_NO_SYNC;
    if (consumed != 0) return STEP_SKIP_DAMAGED;
    return error == FLACDEC_ERR_BUFFER ? STEP_MORE_INPUT : STEP_STOP;
}

/* One run of the program: paths, input, decoder, output and the tally. */
typedef struct {
    const char *inPath, *outPath;
    Input in;
    Output o;
    FLACDecInstance *dec;
    uint8_t *out;
    uint32_t window;
    uint64_t total, written, next; /* next: where the frame after the last one starts */
    unsigned long damaged, frames;
    int status, truncated, skipped;
} Run;

/* Usage and the two paths; 0 or the exit status. */
static int parse_arguments(Run *run, int argc, char **argv) {
    int arg = 1;
    if (argc > 1 && strcmp(argv[1], "-r") == 0) {
        run->o.raw = 1;
        arg = 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [-r] IN.flac OUT\n", argv[0]);
        return EXIT_USAGE;
    }
    run->inPath = argv[arg];
    run->outPath = argv[arg + 1];
    if (is_directory(run->inPath)) {
        fprintf(stderr, "%s: is a directory\n", run->inPath);
        return EXIT_INPUT;
    }
    if (is_directory(run->outPath)) {
        fprintf(stderr, "%s: is a directory\n", run->outPath);
        return EXIT_OUTPUT;
    }
    run->in.f = fopen(run->inPath, "rb");
    if (!run->in.f) {
        fprintf(stderr, "%s: %s\n", run->inPath, strerror(errno));
        return EXIT_INPUT;
    }
    return 0;
}

/* The first call's input must hold the "fLaC" marker and every metadata
 * block: the first window grows until FLACDec_GetStreamHeaderSize finds it
 * whole, and holds a window of frames besides. 0 or the exit status. */
static int read_stream_header(Run *run) {
    Input *in = &run->in;
    uint32_t needed = 0, err = 0;
    fill(in, WINDOW);
    while (!in->error && FLACDec_GetStreamHeaderSize(in->buf, (uint32_t)in->end, &needed, &err) != 0 &&
           err == FLACDEC_ERR_BUFFER && !in->eof)
        fill(in, needed > 2 * in->end ? needed : 2 * in->end);  /* geometric: each look walks it all */
    if (in->error) {
        fprintf(stderr, "%s: read error\n", run->inPath);
        return EXIT_INPUT;
    }
    if (err == FLACDEC_ERR_BUFFER) {
        fprintf(stderr, "%s: truncated inside the metadata (%lu of %lu bytes)\n", run->inPath,
                (unsigned long)in->end, (unsigned long)needed);
        return EXIT_TRUNCATED;
    }
    if (err != FLACDEC_SUCCESS) {
        fprintf(stderr, "%s: not a FLAC stream (%s)\n", run->inPath, FLACDec_ErrorString(err));
        return EXIT_INPUT;
    }
    run->window = needed + WINDOW;
    return 0;
}

/* The instance at the size the library reports, created and initialised,
 * and the buffers for one frame. 0 or the exit status. */
static int create_decoder(Run *run) {
    uint32_t instanceSize = 0, err = 0;
    FLACDec_GetInstanceSize(&instanceSize, &err);
    run->dec = (FLACDecInstance *)malloc(instanceSize);
    run->out = (uint8_t *)malloc(OUTPUT_CAPACITY);
    run->o.interleaved = (int32_t *)malloc(65536 * 8 * sizeof(int32_t));
    run->o.bytes = (uint8_t *)malloc(65536 * 8 * 3);
    if (!run->dec || !run->out || !run->o.interleaved || !run->o.bytes || FLACDec_Create(run->dec, &err) != 0 ||
        FLACDec_Init(run->dec, &err) != 0) {
        fprintf(stderr, "cannot set up the decoder\n");
        return EXIT_INPUT;
    }
    return 0;
}

/* STEP_FRAME: checks the frame's CRC-16 and its place in the timeline and
 * writes it (the first frame opens the output). 0 or the exit status. */
static int take_frame(Run *run, uint32_t samples) {
    FLACDecInstance *dec = run->dec;
    const unsigned long at = (unsigned long)(run->in.base + run->in.start);
    uint64_t first = 0;
    run->window = WINDOW;
    ++run->frames;
    if (FLACDec_GetFrameCrcStatus(dec) == FLACDEC_FRAME_CRC_MISMATCH) {
        fprintf(stderr, "frame at byte %lu does not match its CRC-16\n", at);
        ++run->damaged;
    }
    /* A gap in the timeline that no skipped frame explains. */
    if (FLACDec_GetFrameFirstSample(dec, &first) != 0) first = run->next;
    if (first != run->next && !run->skipped) {
        fprintf(stderr, "frame at byte %lu starts at sample %lu, not %lu\n", at, (unsigned long)first,
                (unsigned long)run->next);
        ++run->damaged;
    }
    run->next = first + samples;
    run->skipped = 0;
    if (!run->o.tmpPath) {
        run->o.channels = FLACDec_GetNumChannels(dec);
        run->o.rate = FLACDec_GetSampleRate(dec);
        run->o.bits = FLACDec_GetSampleSize(dec);
        if (!output_open(&run->o, run->outPath)) {
            fprintf(stderr, "%s: cannot write beside it (%s)\n", run->outPath, strerror(errno));
            return EXIT_OUTPUT;
        }
    } else if (FLACDec_GetNumChannels(dec) != run->o.channels || FLACDec_GetSampleSize(dec) != run->o.bits) {
        fprintf(stderr, "frame %lu changes the channel count or the depth\n", run->frames);
        ++run->damaged;
        return 0;
    }
    if (!output_frame(&run->o, run->out, samples)) {
        fprintf(stderr, "%s: write error\n", run->outPath);
        return EXIT_OUTPUT;
    }
    run->written += samples;
    return 0;
}

/* STEP_MORE_INPUT and STEP_NO_SYNC: a frame cut by the window's end is read
 * on with a larger window; bytes that cannot start a frame within the
 * largest window are skipped. Returns 0 to call again, 1 at the end of the
 * file. */
static int want_more_input(Run *run, Step step, uint32_t used) {
    if (run->in.eof) {
        /* At the end of the file, bytes that hold no frame are left over. */
        if (step == STEP_MORE_INPUT) run->truncated = 1;
        return 1;
    }
    if (run->window < MAX_WINDOW && !(step == STEP_NO_SYNC && used != 0)) {
        run->window *= 2;
        return 0;
    }
    fprintf(stderr, "no frame in %lu bytes at byte %lu\n", (unsigned long)(used ? used : 1),
            (unsigned long)(run->in.base + run->in.start));
    ++run->damaged;
    run->skipped = 1;
    run->in.start += used ? used : 1;
    return 0;
}

/* The decode loop: one FLACDec_DecodeFrame call per pass over the bytes at
 * hand, and the step its outcome calls for. 0 or the exit status. */
static int decode_stream(Run *run) {
    for (;;) {
        uint32_t used = 0, outSize = OUTPUT_CAPACITY, samples = 0, err = 0, r;
        size_t avail;
        int status;
        fill(&run->in, run->window);
        if (run->in.error) {
            fprintf(stderr, "%s: read error\n", run->inPath);
            return EXIT_INPUT;
        }
        avail = run->in.end - run->in.start;
        if (avail == 0) return 0;
        r = FLACDec_DecodeFrame(run->dec, run->in.buf + run->in.start, (uint32_t)avail, &used, run->out, &outSize,
                                &samples, &err, NULL);
        switch (next_step(r, used, err)) {
        case STEP_FRAME:
            if ((status = take_frame(run, samples)) != 0) return status;
            run->in.start += used;
            break;
        case STEP_SKIP_DAMAGED:
            fprintf(stderr, "damaged frame at byte %lu: %s\n", (unsigned long)(run->in.base + run->in.start),
                    FLACDec_ErrorString(err));
            ++run->damaged;
            run->skipped = 1;
            run->in.start += used;
            break;
        case STEP_MORE_INPUT:
            if (want_more_input(run, STEP_MORE_INPUT, used)) return 0;
            break;
        case STEP_NO_SYNC:
            if (want_more_input(run, STEP_NO_SYNC, used)) return 0;
            break;
        case STEP_STOP:
            fprintf(stderr, "%s: not a stream the decoder reads (%s)\n", run->inPath, FLACDec_ErrorString(err));
            return EXIT_INPUT;
        }
    }
}

/* The verdict on the whole stream once the loop has ended cleanly: lost
 * frames inside the stream are damage, audio missing at its end is
 * truncation. */
static int stream_verdict(Run *run) {
    FLACDecStreamInfo si;
    /* STREAMINFO's total samples per channel (0: unknown), as the decoder
     * read it with the stream header. */
    if (FLACDec_GetStreamInfo(run->dec, &si) == 0) run->total = si.totalSamples;
    if (run->total != 0 && run->next < run->total) run->truncated = 1;
    if (run->frames == 0) {
        fprintf(stderr, "%s: no audio frame\n", run->inPath);
        return run->truncated ? EXIT_TRUNCATED : EXIT_INPUT;
    }
    if (run->truncated) {
        fprintf(stderr, "%s: truncated at byte %lu: %lu of %lu samples\n", run->inPath,
                (unsigned long)(run->in.base + run->in.end), (unsigned long)run->next, (unsigned long)run->total);
        return EXIT_TRUNCATED;
    }
    if (run->damaged) {
        fprintf(stderr, "%s: %lu damaged %s\n", run->inPath, run->damaged, run->damaged == 1 ? "frame" : "frames");
        return EXIT_DAMAGED;
    }
    return 0;
}

int main(int argc, char **argv) {
    Run run;
    int status;
    memset(&run, 0, sizeof run);
    if ((status = parse_arguments(&run, argc, argv)) != 0) return status;
    status = read_stream_header(&run);
    if (status == 0) status = create_decoder(&run);
    if (status == 0) {
        status = decode_stream(&run);
        if (status == 0) status = stream_verdict(&run);
        if (!output_finish(&run.o, run.outPath, status == 0) && status == 0) {
            fprintf(stderr, "%s: cannot write (%s)\n", run.outPath, strerror(errno));
            status = EXIT_OUTPUT;
        }
        if (status == 0)
            fprintf(stderr, "%lu frames, %lu samples per channel\n", run.frames, (unsigned long)run.written);
    }
    output_finish(&run.o, run.outPath, 0); /* a no-op after the finish above */
    if (run.dec) FLACDec_Close(run.dec);
    free(run.dec);
    free(run.out);
    free(run.o.interleaved);
    free(run.o.bytes);
    free(run.in.buf);
    fclose(run.in.f);
    return status;
}
