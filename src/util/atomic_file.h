// SPDX-License-Identifier: MIT
// A file replaced whole or not at all.
#ifndef TARVIO_UTIL_ATOMIC_FILE_H
#define TARVIO_UTIL_ATOMIC_FILE_H

#include <string>

// Writes data to path through a temporary file in the same directory
// (created close-on-exec with the mode the umask leaves of 0666, written
// and synced), renamed over path, so that a reader sees the old file or the
// new one whole. A symbolic link at path is followed, through any number of
// links, and the file it leads to (made when it does not exist) is
// replaced in its own directory; the links stay. The temporary file's name
// is short and of its own, so that any path that names a file works. On
// failure the temporary file is removed and *error says what failed.
bool write_file_atomically(const std::string &path, const std::string &data, std::string *error);

#endif
