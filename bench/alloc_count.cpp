// SPDX-License-Identifier: MIT
// malloc, calloc, realloc and free of the whole process (the library's and
// the C library's own calls included) counted, then handed to the C
// library's allocator.

#include "alloc_count.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {
std::atomic<uint64_t> n_alloc{0};
std::atomic<uint64_t> n_free{0};
} // namespace

tarvio_bench::AllocCounts tarvio_bench::alloc_counts()
{
    return {n_alloc.load(std::memory_order_relaxed), n_free.load(std::memory_order_relaxed)};
}

extern "C" void *malloc(size_t size)
{
    n_alloc.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    n_alloc.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *ptr, size_t size)
{
    // A null block is a new allocation, a zero size releases the block, and
    // anything else counts as one allocation that replaces another.
    if (!ptr || size != 0)
        n_alloc.fetch_add(1, std::memory_order_relaxed);
    if (ptr)
        n_free.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}

extern "C" void free(void *ptr)
{
    if (ptr)
        n_free.fetch_add(1, std::memory_order_relaxed);
    __libc_free(ptr);
}
