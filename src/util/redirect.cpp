// SPDX-License-Identifier: MIT
#include "util/redirect.h"

#include <fcntl.h>
#include <unistd.h>

bool Redirect::begin(int fd, int target)
{
    if (saved_ >= 0)
        return false;
    // Above the standard descriptors, so that it never stands in for one.
    saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0)
        return false;
    if (dup2(target, fd) < 0) {
        close(saved_);
        saved_ = -1;
        return false;
    }
    fd_ = fd;
    return true;
}

void Redirect::end()
{
    if (saved_ < 0)
        return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = fd_ = -1;
}
