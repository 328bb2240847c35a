// SPDX-License-Identifier: MIT
// JM status monitor: the driver publishes its state as text in a /proc file,
// shown here as it is but for controls a terminal would act on.

#include "gpu_vor/jm_top.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/text.h"

enum { piece_size = 100 };

JmStatus jm_status_read(const char *path)
{
    JmStatus s;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        s.open_error = errno;
        return s;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        s.stat_error = errno;
        close(fd);
        return s;
    }
    char buf[piece_size];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            s.read_error = errno;
        if (n <= 0)
            break;
        s.pieces.emplace_back(buf, (size_t)n);
    }
    close(fd);
    return s;
}

void jm_write_text(const JmStatus &s)
{
    puts("----ZEL VOR GPU Top START---- ");
    if (s.open_error)
        return;
    if (s.stat_error) {
        puts("message open VOR card /proc/tarvio_0 fail : ");
        return;
    }
    puts("\t-----------------------");
    // A piece is text up to its first NUL, as the driver's text is printed;
    // its lines and tabs stay.
    for (const std::string &piece : s.pieces) {
        const std::string text = terminal_text(piece.substr(0, piece.find('\0')), "\n\t");
        printf("\t%s", text.c_str());
    }
}

int jmgputop(const char *path)
{
    const JmStatus s = jm_status_read(path);
    jm_write_text(s);
    return s.open_error;
}
