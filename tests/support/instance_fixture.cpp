// SPDX-License-Identifier: BSD-3-Clause
#include "support/instance_fixture.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace flacdec_test {

namespace {
// Allocates decoder instances at a deliberately modest alignment and ties their lifetime to a
// smart pointer whose deleter closes, then frees. Both factories ask the library for a size,
// allocate, create and initialise, throwing on failure; the fixture then points such an instance's
// reader at bytes it keeps itself.
constexpr size_t kHostAlign = 16, kHostOffset = 8;
}  // namespace

void *host_memory(size_t size) {
    // Rounded up because aligned_alloc wants a multiple of the alignment: size 100 gives 123 / 16
    // * 16 = 112, leaving 104 bytes after the offset.
    const size_t total = (size + kHostOffset + kHostAlign - 1) / kHostAlign * kHostAlign;
    auto *base = static_cast<uint8_t *>(std::aligned_alloc(kHostAlign, total));
    if (!base) throw std::bad_alloc();
    std::memset(base, 0xA5, total);
    return base + kHostOffset;
}

void free_host_memory(void *p) {
    // Steps back to the address aligned_alloc returned, so only pointers from host_memory may come
    // here.
    if (p) std::free(static_cast<uint8_t *>(p) - kHostOffset);
}

void InstanceDeleter::operator()(FLACDecInstance *p) const {
    FLACDec_Close(p);
    free_host_memory(p);
}

InstancePtr make_instance() {
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSize(&size, &err) != 0) throw std::runtime_error("FLACDec_GetInstanceSize");
    InstancePtr owned(static_cast<FLACDecInstance *>(host_memory(size)));
    if (FLACDec_Create(owned.get(), &err) != 0 || FLACDec_Init(owned.get(), &err) != 0)
        throw std::runtime_error("FLACDec_Create/FLACDec_Init failed with error " + std::to_string(err));
    return owned;
}

InstancePtr make_instance_for(uint32_t channels, uint32_t maxBlockSize) {
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSizeFor(channels, maxBlockSize, &size, &err) != 0)
        throw std::runtime_error("FLACDec_GetInstanceSizeFor failed with error " + std::to_string(err));
    InstancePtr owned(static_cast<FLACDecInstance *>(host_memory(size)));
    // Takes the same shape as the size query, since the block is only that large.
    if (FLACDec_CreateFor(owned.get(), channels, maxBlockSize, &err) != 0 || FLACDec_Init(owned.get(), &err) != 0)
        throw std::runtime_error("FLACDec_CreateFor/FLACDec_Init failed with error " + std::to_string(err));
    return owned;
}

void ReaderFixture::start(std::vector<uint8_t> bytes) {
    input = std::move(bytes);
    static const uint8_t empty = 0;
    uint32_t err = 0;
    // Empty input still gets a non-null pointer, with size 0.
    const uint8_t *p = input.empty() ? &empty : input.data();
    if (FLACDec_InitBitStream(inst.get(), p, static_cast<uint32_t>(input.size()), &err) != 0)
        throw std::runtime_error("InitBitStream");
    // The slots belong to no single instance, so this replaces whatever readers were installed
    // before.
    install_library_readers();
}

}  // namespace flacdec_test
