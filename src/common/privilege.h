// SPDX-License-Identifier: MIT
// The set-user-ID (or set-group-ID) install: the owner's rights are kept only
// to open, ahead of everything else, the few resources that need them, and
// are then given up for good, before any library that the user's
// environment can choose is loaded.
#ifndef TARVIO_PRIVILEGE_H
#define TARVIO_PRIVILEGE_H

#include <sys/types.h>

#include <functional>

class Privilege {
public:
    // At start: with gained ids, the user's own become the effective ones,
    // so that the scan and the options run with the user's rights. False
    // (with the reason on standard error) when the ids cannot be read or
    // changed.
    bool begin();
    bool gained() const { return gained_; }
    // With gained ids: runs acquire when wanted says so (asked with the
    // user's rights), with the owner's rights in effect; then makes the
    // user's ids the real, effective and saved ones for good, and keeps the
    // user from tracing the process. Without gained ids it does nothing.
    // Exits with status 1 when the ids cannot be given up.
    void acquire_then_drop(const std::function<bool()> &wanted,
                           const std::function<void()> &acquire);

private:
    bool gained_ = false;
    uid_t ruid_ = 0, suid_ = 0;
    gid_t rgid_ = 0, sgid_ = 0;
};

#endif
