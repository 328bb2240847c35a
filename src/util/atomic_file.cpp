// SPDX-License-Identifier: MIT
#include "util/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "util/io.h"

namespace {

// The directory part of a path ("." without a slash, "/" for the root's
// entries) and the name after the last slash.
void split(const std::string &path, std::string *dir, std::string *name)
{
    const size_t slash = path.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory descriptor closed with its scope.
struct DirFd {
    int fd = -1;
    ~DirFd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// As many links as the kernel follows in one path.
const int max_links = 40;

} // namespace

bool write_file_atomically(const std::string &path, const std::string &data, std::string *error)
{
    // The file the path names, as open(2) finds it: a symbolic link in the
    // last place is followed to its final target, which is replaced in its
    // own directory and may not exist yet; the links stay as they are.
    std::string dir, name, target = path;
    split(path, &dir, &name);
    // The path and, once links are followed, the target it reaches.
    auto where = [&] { return target == path ? path : path + " (the link's target " + target + ")"; };
    DirFd at;
    at.fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at.fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    for (int links = 0;; links++) {
        if (name.empty()) {
            *error = where() + ": names no file";
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = readlinkat(at.fd, name.c_str(), link, sizeof link);
        if (n < 0 && (errno == EINVAL || errno == ENOENT))
            break; // no link: the file itself, or none yet
        if (n < 0 || n == (ssize_t)sizeof link || links == max_links) {
            const int err = n < 0 ? errno : n == (ssize_t)sizeof link ? ENAMETOOLONG : ELOOP;
            *error = where() + ": " + strerror(err);
            return false;
        }
        // A relative link is read from the link's directory.
        const std::string to(link, n);
        const size_t slash = target.rfind('/');
        const bool absolute = !to.empty() && to[0] == '/';
        target = absolute || slash == std::string::npos ? to : target.substr(0, slash + 1) + to;
        std::string to_dir;
        split(to, &to_dir, &name);
        DirFd next;
        next.fd = openat(at.fd, to_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next.fd < 0) {
            *error = where() + ": " + strerror(errno);
            return false;
        }
        std::swap(at.fd, next.fd);
    }

    // A short hidden name of its own, so that it fits wherever the file's
    // name fits, and that does not end in .prom, so that the textfile
    // collector never reads it.
    char tmp[64] = "";
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; attempt++) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        snprintf(tmp, sizeof tmp, ".vestra-tarvio.%ld.%lx", (long)getpid(),
                 (unsigned long)(ts.tv_nsec ^ (ts.tv_sec << 20) ^ attempt));
        fd = openat(at.fd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = where() + ": creating a temporary file beside it: " + strerror(errno);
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
    if (!failed && renameat(at.fd, tmp, at.fd, name.c_str()) != 0) {
        failed = "renaming";
        err = errno;
    }
    if (failed) {
        *error = where() + ": " + failed + " the temporary file " + tmp +
                 (strcmp(failed, "renaming") == 0 ? " over it: " : ": ") + strerror(err);
        unlinkat(at.fd, tmp, 0);
        return false;
    }
    // The new name lasts across a crash of the machine too.
    const int dfd = openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}
