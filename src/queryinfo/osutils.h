// SPDX-License-Identifier: MIT
#ifndef TARVIO_OSUTILS_H
#define TARVIO_OSUTILS_H

#include <string>
#include <vector>

// Reads a whole file and splits it at line feeds into list. False when the
// file cannot be opened or is not a regular file (list is then left as it
// was).
bool loadfile(const std::string &file, std::vector<std::string> &list);

// Splits s at every separator into lines (cleared first); returns the count.
// Adjacent separators give an empty piece, a final separator gives none.
size_t splitlines(const std::string &s, std::vector<std::string> &lines, char separator);

#endif
