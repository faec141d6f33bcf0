// SPDX-License-Identifier: BSD-3-Clause
// Rice partitions where the caller's input ends: the bulk path reads several
// bytes at a time, and must not read one past the caller's last byte. Every
// input here ends right before a page the process cannot read, so that an
// over-read faults in any build, not only under a memory checker; each is
// also decoded from a heap buffer of exactly its size, for the memory
// checkers (the sanitize preset, and armhf-sanitize for the 32-bit reader).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/frame_builder.h"
#include "support/instance_fixture.h"
#include "support/output_room.h"

using namespace flacdec_test;

namespace {

// Pages the process may read, then one it may not; an input is placed so
// that its last byte is the last readable one.
class GuardedInput {
public:
    explicit GuardedInput(size_t most) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (most + page_ - 1) / page_ * page_;
        void *p = mmap(nullptr, readable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        if (base_ && mprotect(base_ + readable_, page_, PROT_NONE) != 0) {
            munmap(base_, readable_ + page_);
            base_ = nullptr;
        }
    }
    ~GuardedInput() {
        if (base_) munmap(base_, readable_ + page_);
    }
    GuardedInput(const GuardedInput &) = delete;
    GuardedInput &operator=(const GuardedInput &) = delete;

    bool ready() const { return base_ != nullptr; }
    // The first `n` bytes of `bytes`, ending at the guard page.
    const uint8_t *place(const std::vector<uint8_t> &bytes, size_t n) {
        uint8_t *at = base_ + readable_ - n;
        std::memcpy(at, bytes.data(), n);
        return at;
    }

private:
    uint8_t *base_ = nullptr;
    size_t page_ = 0, readable_ = 0;
};

struct Call {
    uint32_t result = 99, error = 99, consumed = 99, samples = 0;
    std::vector<int16_t> out;
};

// Two decoders, one for each copy of an input.
struct Decoders {
    InstancePtr guarded = make_instance(), heap = make_instance();
    Decoders() {
        uint32_t err = 0;
        FLACDec_Create(guarded.get(), &err);
        FLACDec_Create(heap.get(), &err);
    }
};

// Starts a stream whose information the host set: 16 bits at 44.1 kHz,
// blocks of up to 65,535, no frame size stated.
FLACDecInstance *host_set_stream(const InstancePtr &inst, uint32_t channels) {
    uint32_t err = 0;
    FLACDec_Init(inst.get(), &err);
    FLACDec_SetMetaDataStreamInfoNumChannels(inst.get(), channels);
    FLACDec_SetMetaDataStreamInfoSampleSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoSampleRate(inst.get(), 44100);
    FLACDec_SetMetaDataStreamInfoMinBlkSize(inst.get(), 16);
    FLACDec_SetMetaDataStreamInfoMaxBlkSize(inst.get(), 65535);
    return inst.get();
}

Call decode(FLACDecInstance *in, const uint8_t *input, size_t size) {
    static std::vector<uint8_t> out(kRoomForAnyFrame);
    Call c;
    uint32_t outSize = static_cast<uint32_t>(out.size());
    static const int stream = 1;
    c.result = FLACDec_DecodeFrame(in, input, static_cast<uint32_t>(size), &c.consumed, out.data(), &outSize,
                                   &c.samples, &c.error, &stream);
    if (c.result == 0) {
        c.out.resize(outSize / 2);
        std::memcpy(c.out.data(), out.data(), outSize);
    }
    return c;
}

// The first `n` bytes of a frame from the guarded pages and from a heap
// buffer of exactly that size, each the first call of a stream: both calls
// must agree.
Call decode_at_end(Decoders &d, GuardedInput &guard, const std::vector<uint8_t> &frame, size_t n, uint32_t channels) {
    const Call guarded = decode(host_set_stream(d.guarded, channels), guard.place(frame, n), n);
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    std::memcpy(exact.get(), frame.data(), n);
    const Call heap = decode(host_set_stream(d.heap, channels), exact.get(), n);
    EXPECT_EQ(heap.result, guarded.result) << n << " bytes";
    EXPECT_EQ(heap.consumed, guarded.consumed) << n << " bytes";
    EXPECT_EQ(heap.out, guarded.out) << n << " bytes";
    return guarded;
}

// One Rice-coded channel: fixed prediction of order 0 (the residuals are the
// samples), partitions of one parameter, residuals from `value`.
struct Shape {
    const char *name;
    uint32_t method, partitionOrder, k;
    int32_t (*value)(std::mt19937 &, uint32_t i, uint32_t block);
};

int32_t small(std::mt19937 &rng, uint32_t, uint32_t) { return static_cast<int32_t>(rng() % 7) - 3; }
int32_t mid(std::mt19937 &rng, uint32_t, uint32_t) { return static_cast<int32_t>(rng() % 2048) - 1024; }
int32_t wide(std::mt19937 &rng, uint32_t, uint32_t) { return static_cast<int32_t>(rng() % 60000) - 30000; }
int32_t near16(std::mt19937 &rng, uint32_t, uint32_t) { return static_cast<int32_t>(rng() % 64) - 32; }
// With parameter 0, a residual of 20 is 40 zeros and a one: longer than a
// 32-bit window; the block's last codes are all such (in the smallest
// block only the last, or the frame would be longer than the decoder takes
// a frame of its size to be).
int32_t long_runs_last(std::mt19937 &rng, uint32_t i, uint32_t block) {
    const uint32_t last = block >= 256 ? 24 : 1;
    return i + last >= block || (block >= 256 && rng() % 16 == 0) ? 20 : static_cast<int32_t>(rng() % 3) - 1;
}

const Shape kShapes[] = {
    {"OnePartitionK0", 0, 0, 0, small},
    {"OnePartitionK1LongRunsLast", 0, 0, 1, long_runs_last},
    {"OnePartitionK0LongRunsLast", 0, 0, 0, long_runs_last},
    {"OnePartitionK10", 0, 0, 10, mid},
    {"OnePartitionK14", 0, 0, 14, wide},
    {"OnePartitionK20Method1", 1, 0, 20, mid},
    {"SixteenPartitionsK4", 0, 4, 4, near16},
};

std::vector<uint8_t> rice_frame(const Shape &s, uint32_t block, std::vector<int16_t> *samples) {
    std::mt19937 rng(block + s.k);
    samples->assign(block, 0);
    for (uint32_t i = 0; i < block; ++i) (*samples)[i] = static_cast<int16_t>(s.value(rng, i, block));
    FrameHeaderFields h;
    h.channelCode = 0;
    h.blockCode = 7;
    h.blockTail = block - 1;
    return build_frame(h, [&](BitWriter &w) {
        w.bits(0x10, 8);  // fixed prediction, order 0
        w.bits(s.method, 2).bits(s.partitionOrder, 4);
        const uint32_t part = block >> s.partitionOrder;
        for (uint32_t i = 0; i < block; ++i) {
            if (i % part == 0) w.bits(s.k, s.method ? 5 : 4);
            w.rice((*samples)[i], s.k);
        }
    });
}

// A frame cut inside a long partition asks for more input, wherever the cut
// falls against the bulk path's eight-byte reads, and reads nothing past
// the cut; the whole frame decodes to the values written.
TEST(RiceAtInputEnd, AFrameCutInsideALongPartitionReadsNothingPastTheCut) {
    Decoders d;
    for (const Shape &s : kShapes) {
        for (const uint32_t block : {4096u, 1008u, 16u}) {
            SCOPED_TRACE(std::string(s.name) + ", block " + std::to_string(block));
            std::vector<int16_t> want;
            const std::vector<uint8_t> f = rice_frame(s, block, &want);
            GuardedInput guard(f.size());
            ASSERT_TRUE(guard.ready());
            const Call whole = decode_at_end(d, guard, f, f.size(), 1);
            ASSERT_EQ(whole.result, 0u) << FLACDec_ErrorString(whole.error);
            EXPECT_EQ(whole.consumed, f.size());
            EXPECT_EQ(whole.out, want);
            // Every cut in the last 64 bytes, and one in seven before them,
            // from inside the residual on (a cut header is not yet a frame).
            for (size_t n = 16; n < f.size(); n += n + 64 >= f.size() ? 1 : 7) {
                const Call c = decode_at_end(d, guard, f, n, 1);
                ASSERT_EQ(c.result, 1u) << "cut to " << n << " of " << f.size() << " bytes";
                EXPECT_EQ(c.consumed, 0u) << "cut to " << n;
                EXPECT_EQ(c.error, FLACDEC_ERR_BUFFER) << "cut to " << n;
            }
        }
    }
}

// The reader takes the caller's input in chunks of this many bytes.
constexpr size_t kChunk = 524288;

// A frame of `chunks` x kChunk + `tail` bytes whose last Rice partition
// starts in the last `tail` bytes: channels of 65,536 verbatim samples, then
// one of fixed order 0 in 4,096 partitions of 16, as many of parameter 20
// (21 bits a code) and the rest of parameter 0 (one bit a zero), one code of
// adjustable length and the last partition of zeros, so that the frame
// comes out at the size asked for.
std::vector<uint8_t> frame_of_size(size_t chunks, size_t tail, uint32_t verbatimChannels,
                                   std::vector<int16_t> *samples) {
    const uint32_t block = 65536, parts = 4096, part = block / parts;
    const size_t target = chunks * kChunk + tail;
    FrameHeaderFields h;
    h.channelCode = verbatimChannels;  // verbatimChannels + 1 independent channels
    h.blockCode = 7;
    h.blockTail = block - 1;
    BitWriter head;
    write_frame_header(head, h);
    // Bits before the last partition with every partition light and no code
    // lengthened; the last partition, its padding and the footer take the
    // rest.
    const size_t lastPartBits = 5 + part;
    const size_t base = head.bit_count() + verbatimChannels * (8 + 16 * size_t{block}) + 8 + 6 +
                        (parts - 1) * (5 + size_t{part});
    const size_t pad = (target + chunks + tail) % 5;  // some alignments of the last partition
    const size_t lastStart = 8 * (target - 2) - lastPartBits - pad;
    EXPECT_GE(lastStart, 8 * chunks * kChunk) << "the last partition starts in the last chunk";
    const size_t extra = lastStart - base;
    const size_t heavy = extra / (20 * part);
    const uint32_t lengthen = static_cast<uint32_t>(extra % (20 * part));
    EXPECT_LT(heavy, size_t{parts - 1});
    std::mt19937 rng(static_cast<uint32_t>(target));
    samples->clear();
    const std::vector<uint8_t> f = build_frame(h, [&](BitWriter &w) {
        for (uint32_t c = 0; c < verbatimChannels; ++c) {
            std::vector<int32_t> v(block);
            for (int32_t &x : v) x = static_cast<int16_t>(rng());
            verbatim_subframe(w, v, 16);
            samples->insert(samples->end(), v.begin(), v.end());
        }
        w.bits(0x10, 8).bits(1, 2).bits(12, 4);  // fixed order 0, 5-bit parameters, partition order 12
        for (uint32_t p = 0; p < parts; ++p) {
            const uint32_t k = p < heavy ? 20 : 0;
            w.bits(k, 5);
            for (uint32_t i = 0; i < part; ++i) {
                // Parameter 20 codes of 21 bits; parameter 0 codes of one,
                // but one of 1 + `lengthen` bits (its folded value).
                int32_t r = k ? static_cast<int16_t>(rng()) : 0;
                if (p == heavy && i == 0 && k == 0)
                    r = (lengthen & 1) ? -static_cast<int32_t>((lengthen + 1) / 2) : static_cast<int32_t>(lengthen / 2);
                w.rice(r, k);
                samples->push_back(static_cast<int16_t>(r));
            }
        }
        EXPECT_EQ(w.bit_count(), lastStart + lastPartBits) << "the frame's layout";
    });
    EXPECT_EQ(f.size(), target);
    return f;
}

// Inputs of one and two chunks and 8 to 11 bytes, each one frame: the reader
// takes the last few bytes as a chunk of their own, too short for the bulk
// path, in which the last partition starts. Whole, the frame decodes to the
// values written; cut by one to all of its last chunk's bytes, it asks for
// more.
TEST(RiceAtInputEnd, TheLastPartitionStartsInAFinalChunkOfEightToElevenBytes) {
    Decoders d;
    for (const auto &[chunks, verbatim] : {std::pair<size_t, uint32_t>{1, 3}, {2, 7}}) {
        for (size_t tail = 8; tail <= 11; ++tail) {
            SCOPED_TRACE(std::to_string(chunks) + " chunks and " + std::to_string(tail) + " bytes");
            std::vector<int16_t> want;
            const std::vector<uint8_t> f = frame_of_size(chunks, tail, verbatim, &want);
            ASSERT_EQ(f.size(), chunks * kChunk + tail);
            GuardedInput guard(f.size());
            ASSERT_TRUE(guard.ready());
            const Call whole = decode_at_end(d, guard, f, f.size(), verbatim + 1);
            ASSERT_EQ(whole.result, 0u) << FLACDec_ErrorString(whole.error);
            EXPECT_EQ(whole.consumed, f.size());
            EXPECT_EQ(whole.samples, 65536u);
            EXPECT_TRUE(whole.out == want) << "the decoded samples differ from those written";
            for (size_t cut = 1; cut <= tail; ++cut) {
                const Call c = decode_at_end(d, guard, f, f.size() - cut, verbatim + 1);
                EXPECT_EQ(c.result, 1u) << "cut by " << cut;
                EXPECT_EQ(c.consumed, 0u) << "cut by " << cut;
                EXPECT_EQ(c.error, FLACDEC_ERR_BUFFER) << "cut by " << cut;
            }
        }
    }
}

}  // namespace
