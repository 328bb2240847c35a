// SPDX-License-Identifier: MIT
#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_regular_file(const char *path)
{
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it has no
    // effect on the reads of a regular file. O_NOCTTY keeps a terminal named
    // here from becoming the process's controlling terminal.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}
