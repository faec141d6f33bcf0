/*
 * flac_to_wav: decodes a FLAC file to a WAV file with the flacdec C API.
 *
 *   flac_to_wav IN.flac OUT.wav      a 16-bit WAV for streams of up to 16
 *                                    bits, a 24-bit WAV for deeper ones
 *   flac_to_wav -r IN.flac OUT.pcm   raw interleaved little-endian samples
 *                                    instead, at the stream's own depth in
 *                                    whole bytes (what STREAMINFO's MD5 covers)
 *
 * The whole file is read into memory and handed to the decoder the way a
 * media host would: each call gets the rest of the input and the host
 * advances by the consumed count.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <flacdec.h>

static unsigned char *read_all(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    size_t cap = 0, n = 0;
    if (!f) return NULL;
    for (;;) {
        if (n == cap) {
            unsigned char *grown;
            cap = cap ? 2 * cap : 1 << 20;
            grown = (unsigned char *)realloc(data, cap);
            if (!grown) {
                free(data);
                fclose(f);
                return NULL;
            }
            data = grown;
        }
        {
            const size_t got = fread(data + n, 1, cap - n, f);
            n += got;
            if (got == 0) break;
        }
    }
    fclose(f);
    *size = n;
    return data;
}

static void put_le(FILE *f, uint32_t v, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) fputc((int)((v >> (8 * i)) & 0xFF), f);
}

/* A canonical 44-byte header; the sizes are patched when the data is known. */
static void write_wav_header(FILE *f, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t dataBytes) {
    const uint32_t block = channels * (bits / 8);
    fwrite("RIFF", 1, 4, f);
    put_le(f, 36 + dataBytes, 4);
    fwrite("WAVEfmt ", 1, 8, f);
    put_le(f, 16, 4);
    put_le(f, 1, 2); /* PCM */
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    put_le(f, rate * block, 4);
    put_le(f, block, 2);
    put_le(f, bits, 2);
    fwrite("data", 1, 4, f);
    put_le(f, dataBytes, 4);
}

int main(int argc, char **argv) {
    int raw = 0, arg = 1;
    size_t size = 0, pos = 0;
    unsigned char *in, *out;
    uint32_t instanceSize = 0, err = 0, dataBytes = 0, channels = 0, rate = 0, wavBits = 0, frames = 0;
    FLACDecInstance *dec;
    FILE *o;

    if (argc > 1 && strcmp(argv[1], "-r") == 0) {
        raw = 1;
        arg = 2;
    }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [-r] IN.flac OUT\n", argv[0]);
        return 2;
    }
    in = read_all(argv[arg], &size);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", argv[arg]);
        return 1;
    }
    if (size > 0xFFFFFFFFu) {
        fprintf(stderr, "%s: larger than one decode call can take\n", argv[arg]);
        return 1;
    }
    FLACDec_GetInstanceSize(&instanceSize, &err);
    dec = (FLACDecInstance *)malloc(instanceSize);
    out = (unsigned char *)malloc(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    o = fopen(argv[arg + 1], "wb");
    if (!dec || !out || !o || FLACDec_Create(dec, &err) != 0 || FLACDec_Init(dec, &err) != 0) {
        fprintf(stderr, "cannot set up the decoder or open %s\n", argv[arg + 1]);
        return 1;
    }
    if (!raw) write_wav_header(o, 0, 0, 0, 0);

    while (pos < size) {
        uint32_t used = 0, samples = 0, outSize = 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL;
        const uint32_t r = FLACDec_DecodeFrame(dec, in + pos, (uint32_t)(size - pos), &used, out, &outSize,
                                               &samples, &err, NULL);
        uint32_t bits, c, i;
        if (r == FLACDEC_RESULT_NO_SYNC) break;
        if (r != 0) {
            if (used == 0) break; /* the input ends inside a frame */
            fprintf(stderr, "skipping a damaged frame at byte %lu (error %u)\n", (unsigned long)pos, err);
            pos += used;
            continue;
        }
        if (FLACDec_GetFrameCrcStatus(dec) == FLACDEC_FRAME_CRC_MISMATCH)
            fprintf(stderr, "frame at byte %lu does not match its CRC\n", (unsigned long)pos);
        pos += used;
        ++frames;
        bits = FLACDec_GetSampleSize(dec);
        channels = FLACDec_GetNumChannels(dec);
        rate = FLACDec_GetSampleRate(dec);
        wavBits = bits <= 16 ? 16 : 24;
        /* Planar in, interleaved out. */
        for (i = 0; i < samples; ++i) {
            for (c = 0; c < channels; ++c) {
                if (bits <= 16) {
                    int16_t s;
                    memcpy(&s, out + 2 * ((size_t)c * samples + i), 2);
                    if (raw) {
                        const int32_t v = bits ? s >> (16 - bits) : s;
                        put_le(o, (uint32_t)v, (int)((bits + 7) / 8));
                    } else {
                        put_le(o, (uint16_t)s, 2);
                    }
                } else {
                    int32_t s;
                    memcpy(&s, out + 4 * ((size_t)c * samples + i), 4);
                    if (raw) {
                        const int32_t v = s >> ((8 - bits % 8) % 8);
                        put_le(o, (uint32_t)v, (int)((bits + 7) / 8));
                    } else {
                        put_le(o, (uint32_t)s, 3);
                    }
                }
            }
        }
        dataBytes += samples * channels * (raw ? (bits + 7) / 8 : wavBits / 8);
    }
    if (!raw) {
        fseek(o, 0, SEEK_SET);
        write_wav_header(o, channels, rate, wavBits, dataBytes);
    }
    fclose(o);
    fprintf(stderr, "%u frames, %u bytes of PCM\n", frames, dataBytes);
    FLACDec_Close(dec);
    free(dec);
    free(out);
    free(in);
    return frames ? 0 : 1;
}
