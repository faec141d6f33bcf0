/* SPDX-License-Identifier: BSD-3-Clause */
/* The README's host loop, compiled as the README shows it: the build takes
 * the loop out of README.md (readme_loop.inc) and this file gives it its
 * input, its output and its silence. It writes the samples to standard
 * output as raw PCM in FLAC's signature layout (interleaved, little-endian,
 * the stream's own width in whole bytes) and prints on standard error how
 * many frames were damaged.
 *   readme_host IN.flac > OUT.pcm */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <flacdec.h>

static FILE *input;
static uint8_t *buffer;
static size_t capacity;
static unsigned channels, bits;

/* Keeps the unconsumed bytes, appends up to a window more; 0 when nothing came. */
static int read_more(const uint8_t **in, uint32_t *have) {
    size_t got;
    if (*have > 0 && *in != buffer) memmove(buffer, *in, *have);
    if (capacity - *have < (1u << 20)) {
        uint8_t *grown = (uint8_t *)realloc(buffer, capacity * 2 + (1u << 20));
        if (!grown) return 0;
        buffer = grown;
        capacity = capacity * 2 + (1u << 20);
    }
    got = fread(buffer + *have, 1, capacity - *have, input);
    *in = buffer;
    *have += (uint32_t)got;
    return got > 0;
}

static void put_sample(int32_t v) {
    unsigned b;
    for (b = 0; b < (bits + 7) / 8; ++b) putchar((int)((uint32_t)v >> (8 * b)) & 0xFF);
}

/* One planar frame: 16-bit words up to 16 bits, 32-bit words aligned to 24 bits beyond. */
static void play(const uint8_t *out, uint32_t outSize, uint32_t samples) {
    const unsigned width = outSize / (samples * channels);
    uint32_t i, c;
    for (i = 0; i < samples; ++i) {
        for (c = 0; c < channels; ++c) {
            const uint8_t *p = out + ((size_t)c * samples + i) * width;
            int32_t v;
            if (width == 2) {
                int16_t s;
                memcpy(&s, p, 2);
                v = s / (1 << (16 - bits));
            } else {
                memcpy(&v, p, 4);
                v /= 1 << (24 - bits);
            }
            put_sample(v);
        }
    }
}

static void play_silence(uint64_t samples) {
    uint64_t i;
    unsigned c;
    for (i = 0; i < samples; ++i)
        for (c = 0; c < channels; ++c) put_sample(0);
}

/* The stream's shape, from STREAMINFO at the start of the first window. */
static int stream_shape(const uint8_t *p, uint32_t have) {
    if (have < 42 || memcmp(p, "fLaC", 4) != 0 || (p[4] & 0x7F) != 0) return 0;
    channels = ((p[20] >> 1) & 7) + 1;
    bits = (((p[20] & 1) << 4) | (p[21] >> 4)) + 1;
    return 1;
}

int main(int argc, char **argv) {
    const uint8_t *in = NULL;
    uint32_t have = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: %s IN.flac > OUT.pcm\n", argv[0]);
        return 2;
    }
    input = fopen(argv[1], "rb");
    if (!input || !read_more(&in, &have) || !stream_shape(in, have)) {
        fprintf(stderr, "%s: not a FLAC stream that starts with STREAMINFO\n", argv[1]);
        return 1;
    }
    {
#include "readme_loop.inc"
        fprintf(stderr, "%u damaged %s\n", damaged, damaged == 1 ? "frame" : "frames");
    }
    fclose(input);
    free(buffer);
    return fflush(stdout) == 0 ? 0 : 1;
}
