// SPDX-License-Identifier: MIT
// JM status monitor: the driver publishes its state as text in a /proc file,
// shown here unchanged.

#include "jm_top.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static const char status_file[] = "/proc/tarvio_0";
enum { piece_size = 100 };

int jmgputop(void)
{
    puts("----ZEL VOR GPU Top START---- ");
    int fd = open(status_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) < 0) {
        puts("message open VOR card /proc/tarvio_0 fail : ");
        close(fd);
        return 0;
    }
    char *buf = (char *)malloc(piece_size);
    if (!buf) {
        close(fd);
        return ENOMEM;
    }
    puts("\t-----------------------");
    for (;;) {
        ssize_t n = read(fd, buf, piece_size);
        if (n <= 0)
            break;
        // The piece is not terminated: print only what was read.
        printf("\t%.*s", (int)n, buf);
    }
    free(buf);
    close(fd);
    return 0;
}

int jm_status_text(std::string *text)
{
    int fd = open(status_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buf[4096];
    int err = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        text->append(buf, (size_t)n);
    }
    close(fd);
    return err;
}
