// SPDX-License-Identifier: MIT
#include "util/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "util/io.h"

bool write_file_atomically(const std::string &path, const std::string &data, std::string *error)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        *error = path + ": names no file";
        return false;
    }
    // A hidden name that does not end in .prom, so that the textfile
    // collector never reads it.
    std::string tmp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; attempt++) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%ld.%lx", (long)getpid(),
                 (unsigned long)(ts.tv_nsec ^ (ts.tv_sec << 20) ^ attempt));
        tmp = dir + "/." + base + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = tmp + ": " + strerror(errno);
        return false;
    }
    const char *failed = nullptr;
    if (!write_all(fd, data))
        failed = "writing";
    else if (fsync(fd) != 0)
        failed = "syncing";
    int err = errno;
    if (close(fd) != 0 && !failed) {
        failed = "closing";
        err = errno;
    }
    if (!failed && rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        *error = "renaming " + tmp + " to " + path + ": " + strerror(err);
        unlink(tmp.c_str());
        return false;
    }
    if (failed) {
        *error = std::string(failed) + " " + tmp + ": " + strerror(err);
        unlink(tmp.c_str());
        return false;
    }
    // The new name lasts across a crash of the machine too.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}
