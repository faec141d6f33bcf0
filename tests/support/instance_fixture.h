// SPDX-License-Identifier: BSD-3-Clause
// The one way the tests own a decoder instance: on the heap at the size the
// library reports, filled with garbage first as a host may hand it, created
// and initialised; closed and freed when the owner goes.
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
