// SPDX-License-Identifier: BSD-3-Clause
// FLACDec_GetStreamHeaderSize against the metadata chain of real files: it
// finds the first frame, and on every cut of the header it asks for more
// bytes, never past the first frame, so that a host reading on as it asks
// reaches the first frame.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "flacdec.h"
#include "support/corpus.h"
#include "support/flac_encoder.h"

using namespace flacdec_test;

namespace {

uint32_t header_size(const std::vector<uint8_t> &f, size_t size, uint32_t &needed, uint32_t &error) {
    return FLACDec_GetStreamHeaderSize(f.data(), static_cast<uint32_t>(size), &needed, &error);
}

TEST(StreamHeaderSize, FindsTheFirstFrameOfEveryCorpusFileAndAsksForMoreOnEveryCut) {
    if (!corpus_available()) GTEST_SKIP() << corpus_skip_message();
    for (const CorpusEntry &e : corpus_manifest()) {
        SCOPED_TRACE(e.file);
        const std::vector<uint8_t> f = read_file(corpus_path(e));
        const FlacFileFacts facts = read_flac_facts(f).value();
        uint32_t needed = 0, error = 0;
        ASSERT_EQ(header_size(f, f.size(), needed, error), 0u);
        EXPECT_EQ(error, FLACDEC_SUCCESS);
        EXPECT_EQ(needed, facts.firstFrame);
        // Cuts: inside the marker, then every byte of the block headers and
        // a few inside each body.
        std::vector<size_t> cuts = {0, 1, 3, facts.firstFrame - 1};
        for (const MetadataBlock &b : facts.blocks)
            for (size_t d : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, b.length / 2 + 4})
                if (b.offset + d < facts.firstFrame) cuts.push_back(b.offset + d);
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ASSERT_EQ(header_size(f, cut, needed, error), 1u);
            if (cut < 4) {
                EXPECT_EQ(error, FLACDEC_ERR_NO_STREAM_MARKER);
                continue;
            }
            EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
            EXPECT_GT(needed, cut);
            EXPECT_LE(needed, facts.firstFrame);
        }
        // A host that reads exactly what is asked for gets there in one step
        // per block at most.
        size_t have = 4, steps = 0;
        while (header_size(f, have, needed, error) != 0) {
            ASSERT_EQ(error, FLACDEC_ERR_BUFFER);
            ASSERT_LE(++steps, facts.blocks.size() + 1);
            have = needed;
        }
        EXPECT_EQ(needed, facts.firstFrame);
    }
}

TEST(StreamHeaderSize, MarkerAfterOtherBytesAndEdgeCases) {
    // A marker after 5 bytes of something else, STREAMINFO (34 bytes) as last block.
    std::vector<uint8_t> f = {1, 2, 'f', 'L', 'a', 3, 'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    f.resize(f.size() + 34);
    uint32_t needed = 7, error = 7;
    EXPECT_EQ(header_size(f, f.size(), needed, error), 0u);
    EXPECT_EQ(needed, f.size());
    EXPECT_EQ(header_size(f, f.size() - 1, needed, error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(needed, f.size());
    // A block whose body runs past the input: the header after it is wanted.
    std::vector<uint8_t> chain = {'f', 'L', 'a', 'C'};
    for (int i = 0; i < 300; ++i) chain.insert(chain.end(), {0x01, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(header_size(chain, chain.size(), needed, error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(needed, 4u + 4u + 0xFFFFFFu + 4u);
    // No marker, and null arguments.
    const std::vector<uint8_t> none = {'f', 'L', 'a', 'c', 'f', 'L', 'a'};
    EXPECT_EQ(header_size(none, none.size(), needed, error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_NO_STREAM_MARKER);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize(nullptr, 10, &needed, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_NO_INPUT);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize(f.data(), 10, nullptr, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize(f.data(), static_cast<uint32_t>(f.size()), &needed, nullptr), 0u);
}

// A chain of large PADDING blocks may pass 4 GiB: the 64-bit walk finds the
// first frame beyond it and asks for the next block header on a cut, reading
// the block headers alone (the mapping's untouched pages stay unallocated).
// The 32-bit one can only say that it needs more than it can be given.
TEST(StreamHeaderSize, ChainLongerThanFourGiBButNotInA32BitProcess) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit process cannot hold a 4 GiB input";
    constexpr uint32_t kPadding = 0xFFFFFF;  // the largest block body
    constexpr unsigned kBlocks = 257;         // 257 * 16 MiB passes 2^32
    const size_t frames = 4 + 4 + 34 + kBlocks * size_t{4 + kPadding};
    const size_t size = frames + 16;
    void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) GTEST_SKIP() << "no address space for a 4 GiB mapping";
    auto *p = static_cast<uint8_t *>(mapped);
    const uint8_t head[] = {'f', 'L', 'a', 'C', 0x00, 0, 0, 34, 0x10, 0x00, 0x10, 0x00};  // STREAMINFO, 4096-sample blocks
    std::memcpy(p, head, sizeof head);
    p[4 + 4 + 10] = 0x0A, p[4 + 4 + 11] = 0xC4, p[4 + 4 + 12] = 0x42, p[4 + 4 + 13] = 0xF0;  // 44.1 kHz, stereo, 16 bits
    size_t at = 4 + 4 + 34;
    for (unsigned i = 0; i < kBlocks; ++i, at += 4 + kPadding) {
        const uint8_t block[4] = {static_cast<uint8_t>(i + 1 == kBlocks ? 0x81 : 0x01), 0xFF, 0xFF, 0xFF};
        std::memcpy(p + at, block, 4);
    }
    ASSERT_EQ(at, frames);
    ASSERT_GT(frames, size_t{UINT32_MAX});
    uint64_t needed = 0;
    uint32_t error = 0;
    EXPECT_EQ(FLACDec_GetStreamHeaderSize64(p, size, &needed, &error), 0u);
    EXPECT_EQ(error, FLACDEC_SUCCESS);
    EXPECT_EQ(needed, frames);
    // Cut inside the last body, and inside the header of the block that passes 2^32.
    const size_t lastHeader = frames - 4 - kPadding;
    EXPECT_EQ(FLACDec_GetStreamHeaderSize64(p, frames - 1, &needed, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(needed, frames);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize64(p, lastHeader + 2, &needed, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(needed, lastHeader + 4);
    uint32_t needed32 = 0;
    EXPECT_EQ(FLACDec_GetStreamHeaderSize(p, UINT32_MAX, &needed32, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_BUFFER);
    EXPECT_EQ(needed32, UINT32_MAX);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize64(p, size, nullptr, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_NULL_POINTER);
    EXPECT_EQ(FLACDec_GetStreamHeaderSize64(nullptr, size, &needed, &error), 1u);
    EXPECT_EQ(error, FLACDEC_ERR_NO_INPUT);
    munmap(mapped, size);
}

}  // namespace
