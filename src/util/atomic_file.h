// SPDX-License-Identifier: MIT
// A file replaced whole or not at all.
#ifndef TARVIO_UTIL_ATOMIC_FILE_H
#define TARVIO_UTIL_ATOMIC_FILE_H

#include <string>

// Writes data to path through a temporary file in the same directory
// (created close-on-exec with the mode the umask leaves of 0666, written
// and synced), renamed over path, so that a reader sees the old file or the
// new one whole. On failure the temporary file is removed and *error says
// what failed.
bool write_file_atomically(const std::string &path, const std::string &data, std::string *error);

#endif
