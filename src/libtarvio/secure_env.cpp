// SPDX-License-Identifier: MIT
#include "libtarvio/secure_env.h"

#include <sys/auxv.h>

// Detects secure execution and whether it makes a library ignore given variables.
bool secure_execution()
{
    return getauxval(AT_SECURE) != 0;
}

bool variables_ignored(bool secure, bool reads_securely, std::initializer_list<const char *> values)
{
    if (!secure || !reads_securely)
        return false;
    // An empty value counts as unset, like null.
    for (const char *v : values)
        if (v && *v)
            return true;
    return false;
}
