// SPDX-License-Identifier: MIT
#include "util/io.h"

#include <errno.h>
#include <unistd.h>

bool write_all(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

ssize_t read_some(int fd, std::string *into, size_t max)
{
    const size_t had = into->size();
    into->resize(had + max);
    ssize_t n;
    do
        n = read(fd, &(*into)[had], max);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    into->resize(had + (n > 0 ? (size_t)n : 0));
    errno = err;
    return n;
}

ReadEnd read_all(int fd, std::string *into, size_t limit)
{
    into->clear();
    // Small pieces first, as most files read whole are small.
    size_t piece = 4096;
    for (;; piece = piece < 65536 ? piece * 2 : piece) {
        // One byte past the bound is asked for, to tell a file that ends
        // exactly there from a longer one.
        const size_t room = limit + 1 - into->size();
        const ssize_t n = read_some(fd, into, room < piece ? room : piece);
        if (n < 0)
            return ReadEnd::error;
        if (n == 0)
            return ReadEnd::whole;
        if (into->size() > limit) {
            into->resize(limit);
            return ReadEnd::over;
        }
    }
}
