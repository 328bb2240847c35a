// SPDX-License-Identifier: MIT
// Text that processes, drivers and files choose (process names, device and
// driver names, vendor strings, database rows), made safe to write where a
// terminal may show it.
#ifndef TARVIO_UTIL_TEXT_H
#define TARVIO_UTIL_TEXT_H

#include <string>
#include <string_view>

// text with each byte that is no valid UTF-8 (a lone continuation byte, a
// truncated sequence, an overlong form, a surrogate, a value past U+10FFFF)
// and each code point a terminal acts on instead of showing it (the C0
// controls, DEL, the C1 controls raw or encoded, the bidirectional controls)
// replaced by replacement. Valid, printable text passes byte for byte, and
// so do the controls in keep ("\n\t" for text of several lines).
std::string terminal_text(std::string_view text, std::string_view keep = "",
                          std::string_view replacement = "?");

#endif
