// SPDX-License-Identifier: MIT
// Preloaded into the tool: the first write to a file under the directory
// named by KILLWRITE_DIR writes half of its bytes, then the process kills
// itself with SIGKILL, as a machine that stops a run mid-way does. Other
// writes pass through.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t count)
{
    static ssize_t (*real_write)(int, const void *, size_t);
    if (!real_write)
        real_write = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *dir = getenv("KILLWRITE_DIR");
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = dir && *dir ? readlink(link, path, sizeof path - 1) : -1;
    if (len > 0) {
        path[len] = '\0';
        const size_t n = strlen(dir);
        if (strncmp(path, dir, n) == 0 && path[n] == '/' && count > 1) {
            real_write(fd, buf, count / 2);
            kill(getpid(), SIGKILL);
        }
    }
    return real_write(fd, buf, count);
}
