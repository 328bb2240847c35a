// SPDX-License-Identifier: MIT
// Inner pieces of the database loader, for tests.
#ifndef TARVIO_GPULIB_PRIVATE_H
#define TARVIO_GPULIB_PRIVATE_H

#include <sys/types.h>

#include <functional>
#include <string>

using LineFn = std::function<void(const char *line, size_t len)>;
// Runs a line-by-line pass over one file: calls its argument for each line.
using LineReader = std::function<void(const LineFn &)>;

// Calls take for every line of the text that read_some yields (a read of up
// to size bytes into buf; 0 at the end, negative on an error, which ends the
// text there). Lines are cut at line feeds, which they do not include; text
// after the last line feed is a line too. The lines are those that
// splitlines makes of the whole text.
void read_lines(const std::function<ssize_t(char *buf, size_t size)> &read_some, const LineFn &take);

// Merges a database file into info_ids from two readings of it, as the
// loader does for a regular file; the texts stand for what each reading
// found (different when the file changed in between).
void merge_database_readings(const std::string &first, const std::string &second);

#endif
