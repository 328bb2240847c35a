// SPDX-License-Identifier: MIT
// Whole reads and writes on descriptors, again after interruptions, and
// reads that never keep more than their bound. Nothing here prints.
#ifndef TARVIO_UTIL_IO_H
#define TARVIO_UTIL_IO_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// Writes all of data to fd. False when it cannot.
bool write_all(int fd, std::string_view data);

// One read() of at most max bytes appended to *into, again when a signal
// interrupts it: the count read, 0 at the end, -1 with errno on an error.
ssize_t read_some(int fd, std::string *into, size_t max);

// How a bounded read ended.
enum class ReadEnd {
    whole, // the end of the file came within the bound
    over,  // more than the bound was there; the rest stays unread
    error, // a read failed (errno tells why); what came before is kept
};

// Reads fd from where it stands to its end into *into (emptied first; its
// room is kept, so a caller reading many small files reuses it). At most
// limit bytes are kept; one byte more tells ReadEnd::over.
ReadEnd read_all(int fd, std::string *into, size_t limit);

#endif
