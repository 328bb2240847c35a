// SPDX-License-Identifier: MIT
#include "library_lock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::mutex library_mutex;
// The thread that holds the mutex. Only that thread can find its own id
// here, so the check needs no lock. (No thread_local: LeakSanitizer trips
// over the thread storage of a library that the host has unloaded.)
std::atomic<std::thread::id> holder;
} // namespace

LibraryLock::LibraryLock() : owned_(holder.load() != std::this_thread::get_id())
{
    if (!owned_)
        return;
    library_mutex.lock();
    holder.store(std::this_thread::get_id());
}

LibraryLock::~LibraryLock()
{
    if (!owned_)
        return;
    holder.store(std::thread::id());
    library_mutex.unlock();
}
