// SPDX-License-Identifier: MIT
// PCI ids (vendor, device, class) as every output writes them: lower-case
// hexadecimal of a fixed width, as lspci does.
#ifndef TARVIO_UTIL_HEX_H
#define TARVIO_UTIL_HEX_H

#include <string>

// value as lower-case hexadecimal text of at least digits digits.
std::string hex_text(unsigned value, int digits = 4);

#endif
