// SPDX-License-Identifier: MIT
#include "stdout_shield.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>

#include "util/io.h"

// Points descriptor 1 at /dev/null between begin and end, with the real output kept in saved_;
// finish writes the document to that copy, then restores it.
static void flush_streams()
{
    std::cout.flush();
    fflush(stdout);
}

bool StdoutShield::begin()
{
    if (saved_ >= 0)
        return true;
    flush_streams();
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0)
        return false;
    // Numbered from 3 up, so the copy never lands on a closed standard descriptor.
    saved_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(devnull, 1) < 0) {
        if (saved_ >= 0)
            close(saved_);
        saved_ = -1;
        close(devnull);
        return false;
    }
    close(devnull);
    return true;
}

void StdoutShield::end()
{
    if (saved_ < 0)
        return;
    // Flushed before the switch back, or text still buffered would reach the real output.
    flush_streams();
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
}

bool StdoutShield::finish(const std::string &document)
{
    flush_streams();
    const bool written = write_all(saved_ >= 0 ? saved_ : 1, document);
    end();
    return written;
}
