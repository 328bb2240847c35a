// SPDX-License-Identifier: MIT
// Secure-execution mode and the variables a library then stops reading:
// libvdpau and libva (2.19 and later) read theirs with secure_getenv.
#ifndef TARVIO_SECURE_ENV_H
#define TARVIO_SECURE_ENV_H

#include <initializer_list>

// Whether this process runs in secure-execution mode (started set-user-ID
// or set-group-ID, or with gained capabilities). The kernel's AT_SECURE
// stays set for the life of the process, even after the ids are dropped,
// and libc's secure_getenv then returns nothing.
bool secure_execution();

// A variable's value (null when unset) as a library sees it that reads it
// with secure_getenv when reads_securely: nothing in secure execution.
inline const char *seen_by_library(bool secure, bool reads_securely, const char *value)
{
    return secure && reads_securely ? nullptr : value;
}

// Whether such a library ignores any of the variables given (their values,
// null when unset) in this process: secure execution, and one of them set.
bool variables_ignored(bool secure, bool reads_securely, std::initializer_list<const char *> values);

#endif
