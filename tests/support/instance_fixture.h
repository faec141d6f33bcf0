// SPDX-License-Identifier: BSD-3-Clause
// The one way the tests own a decoder instance: on the heap at the size the
// library reports, filled with garbage first as a host may hand it, created
// and initialised; closed and freed when the owner goes. Every instance sits
// at 8 bytes past a 16-byte boundary, the least that malloc promises on
// 32-bit ARM: the alignment sanitizer sees any access that would need more
// (ASan's allocator hands large blocks out on 2 KiB boundaries, which would
// hide it).
#pragma once

#include <memory>
#include <vector>

#include "flacdec.h"
#include "instance/instance.h"
#include "support/slot_readers.h"

namespace flacdec_test {

struct InstanceDeleter {
    void operator()(FLACDecInstance *p) const;
};
using InstancePtr = std::unique_ptr<FLACDecInstance, InstanceDeleter>;

InstancePtr make_instance();
// Made with FLACDec_CreateFor for `channels` x `maxBlockSize`.
InstancePtr make_instance_for(uint32_t channels, uint32_t maxBlockSize);

// Host memory of `size` bytes at 8 mod 16, filled with garbage; freed with
// free_host_memory.
void *host_memory(size_t size);
void free_host_memory(void *p);

// An instance whose reader stands at the first bit of `input` (which must
// outlive the reads), with the library's readers installed in the slots.
struct ReaderFixture {
    InstancePtr inst = make_instance();
    std::vector<uint8_t> input;
    FLACDecInstance *get() { return inst.get(); }
    FLACDecBitStream &bs() { return inst->bs; }
    void start(std::vector<uint8_t> bytes);
};

}  // namespace flacdec_test
