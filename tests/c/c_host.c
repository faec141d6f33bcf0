/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * A media host written in C99 against the public header alone: it drives a
 * 16-bit and a 24-bit corpus stream through the CFlacDecoderLib_ wrapper at
 * their own depth, with an output buffer sized by FLACDec_GetOutputBuffSize,
 * and checks the decoded audio against the MD5 signature the manifest lists
 * (FLACDec_MD5Init provides the digest's starting state).
 */
#include <flacdec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- MD5 (RFC 1321) on top of FLACDec_MD5Init ---- */

typedef struct {
    /* FLACDec_MD5Init has to set state and count before the first md5_byte call. */
    uint32_t state[4];
    uint32_t count[2]; /* message length in bits, low word first */
    /* No fill level is stored; md5_byte derives it from the bit count, so the two cannot drift
       apart. */
    uint8_t block[64];
} Md5;

/* Valid for c from 1 to 31, since 0 would shift right by 32; the shift table stays within 4 to 23. */
static uint32_t rotl(uint32_t x, unsigned c) { return (x << c) | (x >> (32u - c)); }

static void md5_compress(Md5 *m) {
    static const unsigned s[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    /* k[i] = floor(2^32 * |sin(i + 1)|), the table of RFC 1321. */
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    uint32_t w[16], a, b, c, d;
    unsigned i;
    /* Words are assembled byte by byte, low byte first, so the result does not depend on the
       host's byte order. */
    for (i = 0; i < 16; ++i)
        w[i] = (uint32_t)m->block[4 * i] | (uint32_t)m->block[4 * i + 1] << 8 | (uint32_t)m->block[4 * i + 2] << 16 |
               (uint32_t)m->block[4 * i + 3] << 24;
    a = m->state[0];
    b = m->state[1];
    c = m->state[2];
    d = m->state[3];
    /* Each group of 16 steps has its own mixing function and its own order of message words; step
       16, for instance, uses word (5 * 16 + 1) % 16 = 1. */
    for (i = 0; i < 64; ++i) {
        uint32_t f, t;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        t = d;
        d = c;
        c = b;
        /* This needs the old a and the old b, so a is replaced only afterwards, from the copy of d
           kept in t. */
        b = b + rotl(a + f + k[i] + w[g], s[i]);
        a = t;
    }
    m->state[0] += a;
    m->state[1] += b;
    m->state[2] += c;
    m->state[3] += d;
}

static void md5_byte(Md5 *m, uint8_t byte) {
    /* Taken before the count advances, so it is the index of the free slot, 0 to 63. */
    const unsigned fill = (m->count[0] >> 3) & 63u;
    m->block[fill] = byte;
    m->count[0] += 8;
    /* The low word grows in steps of 8, so a value below 8 after the addition means it wrapped
       from 0xFFFFFFF8 to 0 and owes a carry. */
    if (m->count[0] < 8) ++m->count[1];
    if (fill == 63) md5_compress(m);
}

/* Ends the digest: the padding goes through md5_byte and changes state and count, so no message
   bytes can be added afterwards. */
static void md5_hex(Md5 *m, char out[33]) {
    /* The length is saved first because the padding bytes advance the count too. */
    const uint32_t lo = m->count[0], hi = m->count[1];
    unsigned i;
    md5_byte(m, 0x80);
    while (((m->count[0] >> 3) & 63u) != 56) md5_byte(m, 0);
    /* Padding stopped at slot 56, so these eight length bytes fill the block and the last one
       triggers the final compression before the state is printed. */
    for (i = 0; i < 4; ++i) md5_byte(m, (uint8_t)(lo >> (8 * i)));
    for (i = 0; i < 4; ++i) md5_byte(m, (uint8_t)(hi >> (8 * i)));
    for (i = 0; i < 16; ++i) sprintf(out + 2 * i, "%02x", (unsigned)(uint8_t)(m->state[i / 4] >> (8 * (i % 4))));
    out[32] = '\0';
}

/* ---- Corpus access ---- */

static const char *corpus_dir(void) {
    /* The environment variable takes precedence over the path compiled in. */
    const char *env = getenv("FLACDEC_CORPUS_DIR");
    return env ? env : FLACDEC_CORPUS_DIR;
}

/* Returns a malloc'd buffer that the caller frees, or NULL on failure. An empty file counts as a
   failure. The size may be stored even when the read fails, so callers must test the pointer. */
static uint8_t *read_whole(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (uint8_t *)malloc((size_t)n);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        *size = (size_t)n;
    }
    fclose(f);
    return data;
}

typedef struct {
    char file[512];
    char md5[33];
    unsigned bits, channels;
    /* Zero switches off the length comparison in drive. */
    unsigned long long totalSamples;
} Entry;

/* The first stereo manifest entry of the given sample width. */
static int find_entry(FILE *manifest, unsigned bits, Entry *e) {
    char line[1024];
    /* Each search starts at the top, so the order in which depths are asked for does not matter. */
    rewind(manifest);
    if (!fgets(line, sizeof line, manifest)) return 0; /* column names */
    while (fgets(line, sizeof line, manifest)) {
        char *tab = strchr(line, '\t');
        unsigned rate, minBlock, maxBlock;
        if (!tab || (size_t)(tab - line) >= sizeof e->file) continue;
        memcpy(e->file, line, (size_t)(tab - line));
        e->file[tab - line] = '\0';
        /* The width 32 leaves room for the terminator in md5[33]. A row with fewer than seven
           fields is skipped but may already have overwritten parts of the entry, which is
           meaningful only when 1 is returned. */
        if (sscanf(tab + 1, "%32s %u %u %u %u %u %llu", e->md5, &e->bits, &e->channels, &rate, &minBlock, &maxBlock,
                   &e->totalSamples) != 7)
            continue;
        if (e->bits == bits && e->channels == 2) return 1;
    }
    return 0;
}

/* ---- The host ---- */

/* Decodes one stream at its own depth; returns 0 when the audio matches. */
static int drive(const Entry *e) {
    char path[1100], digest[33];
    size_t size = 0, pos = 0, window;
    uint8_t *file, *out;
    unsigned long long samplesTotal = 0;
    unsigned long frames = 0;
    /* Status starts nonzero so that only a 0 stored by the initialisation passes the check. */
    uint32_t status = 99, room = 0, err = 0, expectedBits = e->bits;
    CFlacDecoderLibContext ctx;
    Md5 md5;
    int ok = 1;

    snprintf(path, sizeof path, "%s/%s", corpus_dir(), e->file);
    file = read_whole(path, &size);
    if (!file) {
        fprintf(stderr, "c_host: cannot read %s\n", path);
        return 1;
    }
    memset(&ctx, 0, sizeof ctx);
    CFlacDecoderLib_Meminit(&ctx, &status, e->bits == 24 ? 24u : 16u);
    if (status != 0) {
        fprintf(stderr, "c_host: CFlacDecoderLib_Meminit status %u\n", (unsigned)status);
        free(file);
        return 1;
    }
    /* The instance comes from the context, so this query has to follow the initialisation. */
    if (FLACDec_GetOutputBuffSize(&room, ctx.decoderInstance, &err) != 0 || room == 0) {
        fprintf(stderr, "c_host: no output size (error %u)\n", (unsigned)err);
        CFlacDecoderLib_End(&ctx);
        free(file);
        return 1;
    }
    out = (uint8_t *)malloc(room);
    FLACDec_MD5Init(md5.state, md5.count);

    /* The most input offered in one call; it can grow below and then stays enlarged for the rest
       of the stream. */
    window = 256 * 1024;
    while (ok && pos < size) {
        uint32_t used = 0, outSize = room, samples = 0, r, c, i, channels;
        const size_t offer = size - pos < window ? size - pos : window;
        /* outSize goes in as the buffer's capacity and comes back as the bytes written, which is
           why it is reset to room on every pass. */
        r = CFlacDecoderLib_Process(&ctx, file + pos, (uint32_t)offer, out, &outSize, &used, &samples);
        /* The retry starts from the same pos, with 512 KiB after the first doubling. If the offer
           already reached the end of the file, more data cannot help and result 1 is treated as an
           error. */
        if (r == 1 && offer < size - pos) { /* a frame longer than the offer: offer more */
            window *= 2;
            continue;
        }
        if (r != 0) {
            fprintf(stderr, "c_host: result %u at offset %lu\n", (unsigned)r, (unsigned long)pos);
            ok = 0;
            break;
        }
        channels = FLACDec_GetNumChannels(ctx.decoderInstance);
        /* 24-bit samples occupy four bytes each: 4096 stereo samples must give 32768 bytes,
           against 16384 at 16 bits. */
        if (FLACDec_GetSampleSize(ctx.decoderInstance) != expectedBits ||
            outSize != channels * samples * (expectedBits == 24 ? 4u : 2u)) {
            fprintf(stderr, "c_host: frame %lu: unexpected layout\n", frames);
            ok = 0;
            break;
        }
        /* FLAC's MD5 covers the samples interleaved, little-endian, in whole bytes. */
        for (i = 0; i < samples; ++i)
            for (c = 0; c < channels; ++c) {
                /* The output holds one channel after another, so with 4096 samples, sample 10 of
                   channel 1 is at index 4106. */
                const size_t at = (size_t)c * samples + i;
                if (expectedBits == 16) {
                    md5_byte(&md5, out[2 * at]);
                    md5_byte(&md5, out[2 * at + 1]);
                } else {
                    int32_t w;
                    /* Copying avoids reading the byte buffer through an int32_t pointer. */
                    memcpy(&w, out + 4 * at, 4);
                    md5_byte(&md5, (uint8_t)w);
                    md5_byte(&md5, (uint8_t)(w >> 8));
                    /* The fourth byte is only sign extension and is not hashed: -2 contributes FE
                       FF FF. */
                    md5_byte(&md5, (uint8_t)(w >> 16));
                }
            }
        samplesTotal += samples;
        ++frames;
        /* Only the consumed bytes are passed over; the rest of the offer is presented again. */
        pos += used;
    }
    /* Clean-up comes before the ok test so that a failed run releases the decoder and both buffers
       too. */
    CFlacDecoderLib_End(&ctx);
    free(out);
    free(file);
    if (!ok) return 1;
    md5_hex(&md5, digest);
    /* A total of 0 means the length is unknown, so then the digest alone decides. */
    if (strcmp(digest, e->md5) != 0 || (e->totalSamples && samplesTotal != e->totalSamples)) {
        fprintf(stderr, "c_host: %s: MD5 %s (expected %s), %llu samples (expected %llu)\n", e->file, digest, e->md5,
                samplesTotal, e->totalSamples);
        return 1;
    }
    printf("c_host: %s: %lu frames, %llu samples per channel, MD5 matches\n", e->file, frames, samplesTotal);
    return 0;
}

int main(void) {
    char path[1100];
    FILE *manifest;
    Entry e;
    int failed = 0;
    unsigned bits[2] = {16, 24}, i;

    snprintf(path, sizeof path, "%s/MANIFEST.tsv", corpus_dir());
    manifest = fopen(path, "r");
    if (!manifest) {
        fprintf(stderr, "c_host: conformance corpus not found at %s\n", corpus_dir());
        return 1;
    }
    for (i = 0; i < 2; ++i) {
        if (!find_entry(manifest, bits[i], &e)) {
            fprintf(stderr, "c_host: no %u-bit stereo stream in the manifest\n", bits[i]);
            failed = 1;
            continue;
        }
        /* Or-ing keeps an earlier failure, and the second depth is still run after the first has
           failed. */
        failed |= drive(&e);
    }
    fclose(manifest);
    return failed;
}
