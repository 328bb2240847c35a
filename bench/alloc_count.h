// SPDX-License-Identifier: MIT
// Counts of the process's heap allocations, kept by the malloc stand-ins of
// alloc_count.cpp.
#pragma once

#include <cstdint>

namespace tarvio_bench {

struct AllocCounts {
    uint64_t allocations; // malloc, calloc, and realloc calls
    uint64_t releases;    // free of a non-null pointer
};

AllocCounts alloc_counts();

} // namespace tarvio_bench
