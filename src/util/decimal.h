// SPDX-License-Identifier: MIT
// Decimal numbers as options and kernel files write them: digits only, no
// sign, exponent, hexadecimal or blanks, whatever the locale.
#ifndef TARVIO_UTIL_DECIMAL_H
#define TARVIO_UTIL_DECIMAL_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string_view>

// The unsigned decimal number text starts with, and in *used the characters
// it takes; none when text starts with no digit or the number does not fit.
std::optional<uint64_t> parse_decimal(std::string_view text, size_t *used);

// A number of seconds written as plain decimal digits with at most one
// point (for example "20", "0.5", "2."), from min to max. False, leaving
// *seconds alone, for anything else.
bool decimal_seconds(const char *text, double min, double max, double *seconds);

#endif
