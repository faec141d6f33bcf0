// SPDX-License-Identifier: BSD-3-Clause
#include "wrapper/platform_alloc.h"

#include <atomic>
#include <cstdlib>

namespace flacdec {

namespace {
// Points at the caller's struct without copying it, so that must outlive its use.
std::atomic<const Allocator *> g_allocator{nullptr};
}  // namespace

void set_allocator(const Allocator *allocator) { g_allocator.store(allocator, std::memory_order_release); }

void *platform_alloc(std::size_t bytes) {
    if (const Allocator *a = g_allocator.load(std::memory_order_acquire)) return a->alloc(bytes);
    return std::malloc(bytes);
}

void platform_free(void *p) {
    if (!p) return;
    // Looked up anew at each release, so swap allocators only while no block is outstanding.
    if (const Allocator *a = g_allocator.load(std::memory_order_acquire)) {
        a->release(p);
        return;
    }
    std::free(p);
}

}  // namespace flacdec
