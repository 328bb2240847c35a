// SPDX-License-Identifier: MIT
#include "util/hex.h"

#include <stdio.h>

// Pads with leading zeros, so 0x2a at four digits gives "002a".
std::string hex_text(unsigned value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}
