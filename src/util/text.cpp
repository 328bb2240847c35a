// SPDX-License-Identifier: MIT
#include "util/text.h"

#include <stddef.h>

namespace {

// The length of the valid UTF-8 sequence at text[at] (1 to 4), its code
// point in *code; 0 where the bytes there are no valid UTF-8.
size_t utf8_sequence(std::string_view text, size_t at, char32_t *code)
{
    const unsigned char c = text[at];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    const size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || text.size() - at < len)
        return 0;
    char32_t value = c & (0x7f >> len);
    for (size_t k = 1; k < len; k++) {
        const unsigned char b = text[at + k];
        if ((b & 0xc0) != 0x80)
            return 0;
        value = value << 6 | (b & 0x3f);
    }
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[len] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return 0;
    *code = value;
    return len;
}

// With these a terminal moves, recolours, retitles, or turns the text that
// follows around.
bool terminal_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string terminal_text(std::string_view text, std::string_view keep, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t len = utf8_sequence(text, i, &c);
        const bool kept = c < 0x80 && keep.find((char)c) != std::string_view::npos;
        if (len == 0 || (terminal_control(c) && !kept)) {
            out += replacement;
            i += len ? len : 1;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out;
}
