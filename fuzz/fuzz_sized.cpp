// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: an instance sized for the stream against one for any stream.
// The full instance's first call reads the input's STREAMINFO; its channels
// and maximum block size (or, for one input in four, a smaller shape picked
// from the input, or any shape when no STREAMINFO was accepted) size a
// second instance, made with FLACDec_CreateFor in memory of exactly the size
// reported, 8 bytes past a 16-byte boundary and filled with a known byte. The
// two decode the input in lockstep as a host does: every call of the sized
// instance must give what the full one gave, its output byte for byte, until
// one it refuses with FLACDEC_ERR_INSTANCE_TOO_SMALL, nothing consumed and
// nothing written; that ends its run. ASan sees a write past the sized
// memory.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_host.h"

namespace {

constexpr uint8_t kFill = 0x5A;
constexpr uint32_t kCapacity = fuzz::Decoder::kMaxCapacity;

struct Outcome {
    uint32_t result, error, consumed, samples, outSize;
    bool operator==(const Outcome &) const = default;
};

// Memory as a host's malloc may return it (8 bytes past the 16-byte
// boundary malloc gives here), ending where the size reported ends.
struct SizedMemory {
    uint8_t *base = nullptr;
    FLACDecInstance *in = nullptr;
    SizedMemory(uint32_t channels, uint32_t block) {
        uint32_t size = 0, err = 0;
        FUZZ_CHECK(FLACDec_GetInstanceSizeFor(channels, block, &size, &err) == 0);
        base = static_cast<uint8_t *>(std::malloc(size_t{size} + 8));
        FUZZ_CHECK(base != nullptr);
        std::memset(base, kFill, size_t{size} + 8);
        in = reinterpret_cast<FLACDecInstance *>(base + 8);
        FUZZ_CHECK(FLACDec_CreateFor(in, channels, block, &err) == 0 && FLACDec_Init(in, &err) == 0);
    }
    ~SizedMemory() { std::free(base); }
    SizedMemory(const SizedMemory &) = delete;
    SizedMemory &operator=(const SizedMemory &) = delete;
};

Outcome call(FLACDecInstance *in, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    Outcome o{99, 99, 0xDEADBEEF, 0, kCapacity};
    o.result = FLACDec_DecodeFrame(in, data, static_cast<uint32_t>(size), &o.consumed, out.data(), &o.outSize,
                                   &o.samples, &o.error, nullptr);
    // Counts a failed call leaves are not part of the contract.
    if (o.result != 0) o.samples = o.outSize = 0;
    return o;
}

bool untouched(const std::vector<uint8_t> &out) {
    for (uint8_t b : out)
        if (b != kFill) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    static fuzz::Decoder full(0x00);
    static std::vector<uint8_t> fullOut(kCapacity), sizedOut(kCapacity);
    static const uint8_t empty = 0;
    if (!data) data = &empty;
    full.start();
    const uint8_t pick = size ? data[size - 1] : 0;
    // Filled whole once per input, and again before each call where the
    // calls before delivered: a write anywhere else stays visible.
    std::memset(sizedOut.data(), kFill, sizedOut.size());
    size_t dirty = 0;
    const bool large = fuzz::large_frames_allowed(data, size);
    if (!large && fuzz::next_frame_looks_large(full.instance(), data, size, 0, true)) return 0;

    size_t pos = 0;
    const Outcome first = call(full.instance(), data, size, fullOut);
    FLACDecStreamInfo si{};
    FUZZ_CHECK(FLACDec_GetStreamInfo(full.instance(), &si) == 0);
    uint32_t channels = si.channels, block = si.maxBlockSize > si.minBlockSize ? si.maxBlockSize : si.minBlockSize;
    if (channels < 1 || channels > 8 || block < 1 || block > 65536) {
        channels = pick % 8 + 1;
        block = 1u + (pick * 4099u) % 65536u;
    } else if (pick % 4 == 0) {
        // Smaller than the stream: STREAMINFO or its frames are refused.
        channels = 1 + (pick >> 2) % channels;
        block = 1 + (pick * 2654435761u) % block;
    }
    SizedMemory sized(channels, block);

    Outcome want = first;
    uint64_t samples = 0;
    for (size_t calls = 0;; ++calls) {
        if (calls > 0) {
            if (!large && pos < size && fuzz::next_frame_looks_large(full.instance(), data, size, pos, false)) break;
            want = call(full.instance(), data + pos, size - pos, fullOut);
        }
        std::memset(sizedOut.data(), kFill, dirty);
        const Outcome got = call(sized.in, data + pos, size - pos, sizedOut);
        if (got.result == 0 && got.outSize > dirty) dirty = got.outSize;
        if (got.result == 1 && got.error == FLACDEC_ERR_INSTANCE_TOO_SMALL) {
            FUZZ_CHECK(got.consumed == 0);
            FUZZ_CHECK(untouched(sizedOut));
            break;
        }
        FUZZ_CHECK(got == want);
        if (want.result == 0) FUZZ_CHECK(std::memcmp(fullOut.data(), sizedOut.data(), want.outSize) == 0);
        const bool advances = (want.result == 0 || want.result == 1) && want.consumed > 0 && want.consumed <= size - pos;
        if (!advances) break;
        pos += want.consumed;
        samples += uint64_t{want.samples} * FLACDec_GetNumChannels(full.instance());
        if (samples >= fuzz::kSampleBudget) break;
    }
    return 0;
}
