// SPDX-License-Identifier: BSD-3-Clause
#include "support/instance_fixture.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace flacdec_test {

// Creates, tears down and feeds decoder instances for the tests. make_instance hands out an owner
// whose deleter closes the decoder before freeing its memory, and start points that decoder at a
// byte buffer.
void InstanceDeleter::operator()(FLACDecInstance *p) const {
    FLACDec_Close(p);
    std::free(p);
}

InstancePtr make_instance() {
    uint32_t size = 0, err = 0;
    if (FLACDec_GetInstanceSize(&size, &err) != 0) throw std::runtime_error("FLACDec_GetInstanceSize");
    auto *p = static_cast<FLACDecInstance *>(std::malloc(size));
    if (!p) throw std::bad_alloc();
    std::memset(static_cast<void *>(p), 0xA5, size);
    // Ownership starts before creation, so a throw below still runs the deleter.
    InstancePtr owned(p);
    if (FLACDec_Create(p, &err) != 0 || FLACDec_Init(p, &err) != 0)
        throw std::runtime_error("FLACDec_Create/FLACDec_Init failed with error " + std::to_string(err));
    return owned;
}

void ReaderFixture::start(std::vector<uint8_t> bytes) {
    input = std::move(bytes);
    static const uint8_t empty = 0;
    uint32_t err = 0;
    // An empty vector's data() may be null, so a real address goes with the zero size.
    const uint8_t *p = input.empty() ? &empty : input.data();
    if (FLACDec_InitBitStream(inst.get(), p, static_cast<uint32_t>(input.size()), &err) != 0)
        throw std::runtime_error("InitBitStream");
    install_library_readers();
}

}  // namespace flacdec_test
