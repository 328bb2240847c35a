// SPDX-License-Identifier: MIT
// The one lock of the decoder library. Its exported calls share process-wide
// state (the interface flags, the probe marker, the capability cache, the
// media-device table, the VDPAU device table and the VA display back-ends),
// and video players call them from several threads, so each such call holds
// this lock from start to end.
//
// A driver may call back into the library while a probe runs inside it. On
// the thread that holds the lock such a call does not take it again (a
// plain mutex would deadlock) and must not touch the shared state either,
// which is halfway through being written: owned() tells it so, and it
// answers as if nothing were there. A recursive mutex would let the nested
// call in and start a second probe inside the first.
//
// A probe may hand its driver calls to a worker thread it waits on (the
// VDPAU question does, to bound them): while lent to it, the lock counts
// that thread's calls as nested ones too, since the state they would touch
// is the waiting holder's.
//
// A fork made while another thread holds the lock leaves the child a lock
// that nobody gives back, over state and drivers that thread may have left
// half-way: in such a child no call owns the lock, and each answers as a
// nested call does.
#ifndef TARVIO_LIBRARY_LOCK_H
#define TARVIO_LIBRARY_LOCK_H

#include <thread>

class LibraryLock {
public:
    LibraryLock();
    ~LibraryLock();
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

    // False on a nested call from the thread that holds the lock already,
    // and in the child of a fork made while another thread held it.
    bool owned() const { return owned_; }

private:
    bool owned_;
};

// Makes calls from worker count as nested ones, until the lock is taken
// back with an empty id.
void library_lock_lend(std::thread::id worker);

#endif
