// SPDX-License-Identifier: MIT
#include "libtarvio/library_lock.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
std::mutex library_mutex;
// The thread that holds the mutex. Only that thread can find its own id
// here, so the check needs no lock. (No thread_local: LeakSanitizer trips
// over the thread storage of a library that the host has unloaded.)
std::atomic<std::thread::id> holder;
// The thread the holder waits on, if any.
std::atomic<std::thread::id> borrower;
// Set in the child of a fork made while another thread held the lock. That
// thread is not in the child, so the lock would never be given back, and
// what it guards may be half-written, inside a driver too (its locks and
// state included): the child never takes the lock again.
bool orphaned = false;

void after_fork_in_child()
{
    // The forking thread goes on in the child and gives back what it holds.
    if (holder.load() == std::this_thread::get_id())
        return;
    if (library_mutex.try_lock())
        library_mutex.unlock();
    else
        orphaned = true;
}

[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, after_fork_in_child);
} // namespace

LibraryLock::LibraryLock()
    : owned_(!orphaned && holder.load() != std::this_thread::get_id() &&
             borrower.load() != std::this_thread::get_id())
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

void library_lock_lend(std::thread::id worker)
{
    borrower.store(worker);
}
