// SPDX-License-Identifier: MIT
#include "util/decimal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

// The integer parser stops at the first character that is no digit and reports how far it came,
// while the seconds parser takes its whole text or nothing.
std::optional<uint64_t> parse_decimal(std::string_view text, size_t *used)
{
    uint64_t v = 0;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc())
        return std::nullopt;
    *used = (size_t)(r.ptr - text.data());
    return v;
}

bool decimal_seconds(const char *text, double min, double max, double *seconds)
{
    // Plain decimal digits with at most one point: no sign, exponent or hex.
    if (!text || !*text || strspn(text, "0123456789.") != strlen(text) ||
        strchr(text, '.') != strrchr(text, '.'))
        return false;
    char *end = nullptr;
    errno = 0;
    const double s = strtod(text, &end);
    // A lone "." passes the character check, but strtod converts nothing and leaves end on the
    // point, so it is refused here.
    if (errno != 0 || *end != '\0' || !(s >= min && s <= max))
        return false;
    *seconds = s;
    return true;
}
