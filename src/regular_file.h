// SPDX-License-Identifier: MIT
// Opening a data file that someone else may have replaced by something that
// is not a file.
#ifndef TARVIO_REGULAR_FILE_H
#define TARVIO_REGULAR_FILE_H

// Opens path read-only and close-on-exec when it is a regular file (after
// following symbolic links). Anything else (a device, a FIFO, a directory,
// a socket) is closed again and reported like a missing file: -1 with errno
// ENOENT. The check is made on the open descriptor, so the file cannot be
// swapped between check and use, and opening never blocks, not even on a
// FIFO without a writer.
int open_regular_file(const char *path);

#endif
