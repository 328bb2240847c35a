// SPDX-License-Identifier: MIT
#ifndef TARVIO_OSUTILS_H
#define TARVIO_OSUTILS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

using LineFn = std::function<void(const char *line, size_t len)>;

// Reads a whole file and splits it at line feeds into list. False when the
// file cannot be opened or is not a regular file (list is then left as it
// was).
bool loadfile(const std::string &file, std::vector<std::string> &list);

// Calls take for every line of a file, the lines loadfile would list, without
// holding the whole text. False when the file cannot be opened or is not a
// regular file.
bool for_each_line(const std::string &file, const LineFn &take);

// Calls take for every line of the text that read_some yields (a read of up
// to size bytes into buf; 0 at the end, negative on an error, which ends the
// text there). Lines are cut at line feeds, which they do not include; text
// after the last line feed is a line too. The lines are those that
// splitlines makes of the whole text.
void read_lines(const std::function<ssize_t(char *buf, size_t size)> &read_some, const LineFn &take);

// Splits s at every separator into lines (cleared first); returns the count.
// Adjacent separators give an empty piece, a final separator gives none.
size_t splitlines(const std::string &s, std::vector<std::string> &lines, char separator);

#endif
