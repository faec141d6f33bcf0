/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * A program built against an installed flacdec: it checks that the library it
 * runs with is the one its header describes, decodes a stream held in memory
 * and checks the sample count against STREAMINFO's.
 */
#include <flacdec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    static uint8_t in[1 << 20];
    size_t size, pos;
    uint32_t instanceSize = 0, err = 0, needed = 0, frames = 0;
    uint64_t total = 0, samples = 0;
    uint8_t *out;
    FLACDecInstance *dec;
    FILE *f;

    if (argc != 2) return 2;
    if (strcmp(FLACDec_GetVersion(), FLACDEC_VERSION_STRING) != 0) {
        fprintf(stderr, "library %s, header %s\n", FLACDec_GetVersion(), FLACDEC_VERSION_STRING);
        return 1;
    }
    f = fopen(argv[1], "rb");
    if (!f) return 1;
    size = fread(in, 1, sizeof in, f);
    fclose(f);
    /* STREAMINFO's total: 36 bits from byte 21 of a stream that starts with its marker. */
    if (FLACDec_GetStreamHeaderSize(in, (uint32_t)size, &needed, &err) != 0 || size < 26) {
        fprintf(stderr, "%s\n", FLACDec_ErrorString(err));
        return 1;
    }
    total = (uint64_t)(in[21] & 0x0F) << 32 | (uint64_t)in[22] << 24 | (uint64_t)in[23] << 16 |
            (uint64_t)in[24] << 8 | in[25];

    FLACDec_GetInstanceSize(&instanceSize, &err);
    dec = (FLACDecInstance *)malloc(instanceSize);
    out = (uint8_t *)malloc(8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL);
    if (!dec || !out || FLACDec_Create(dec, &err) != 0 || FLACDec_Init(dec, &err) != 0) return 1;
    for (pos = 0; pos < size;) {
        uint32_t used = 0, outSize = 8 * FLACDEC_OUTPUT_BYTES_PER_CHANNEL, n = 0;
        if (FLACDec_DecodeFrame(dec, in + pos, (uint32_t)(size - pos), &used, out, &outSize, &n, &err, NULL) != 0) {
            fprintf(stderr, "byte %lu: %s\n", (unsigned long)pos, FLACDec_ErrorString(err));
            return 1;
        }
        pos += used;
        samples += n;
        ++frames;
    }
    FLACDec_Close(dec);
    free(dec);
    free(out);
    printf("flacdec %s: %u frames, %lu of %lu samples\n", FLACDec_GetVersion(), frames, (unsigned long)samples,
           (unsigned long)total);
    return samples == total ? 0 : 1;
}
