// SPDX-License-Identifier: BSD-3-Clause
// The wrapper's allocator: the C allocator, behind a seam through which a
// test can fail chosen allocations and account for every release.
#pragma once

#include <cstddef>

namespace flacdec {

void *platform_alloc(std::size_t bytes);
// Releases what platform_alloc returned; null is ignored.
void platform_free(void *p);

// Test hook: while set, both calls go to these functions instead of
// malloc/free. Null restores the C allocator.
struct Allocator {
    void *(*alloc)(std::size_t bytes);
    void (*release)(void *p);
};
void set_allocator(const Allocator *allocator);

}  // namespace flacdec
