/* SPDX-License-Identifier: MIT */
/* The floor of one walk of the DRM clients: the same files opened and read
 * plainly, nothing parsed. Every /proc/PID/fdinfo/N is read whole; the
 * processes that hold a DRM file have their comm and status read too. */

#define _GNU_SOURCE
#include "drm_walk_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static size_t read_at(int dir, const char *name, char *buf, size_t size)
{
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf, size)) > 0)
        total += (size_t)n;
    close(fd);
    return total;
}

size_t drm_walk_floor(const char *proc_root, size_t *drm_files)
{
    char buf[4096], path[300];
    size_t bytes = 0;
    DIR *procs = opendir(proc_root);
    if (!procs)
        return 0;
    int root = dirfd(procs);
    struct dirent *e;
    while ((e = readdir(procs))) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        snprintf(path, sizeof path, "%s/fdinfo", e->d_name);
        int info = openat(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (info < 0)
            continue;
        DIR *fds = fdopendir(info);
        int drm = 0;
        struct dirent *f;
        while ((f = readdir(fds))) {
            if (f->d_name[0] == '.')
                continue;
            int fd = openat(info, f->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            ssize_t n = read(fd, buf, sizeof buf);
            close(fd);
            if (n > 0) {
                bytes += (size_t)n;
                if (memmem(buf, (size_t)n, "drm-driver:", 11)) {
                    drm = 1;
                    ++*drm_files;
                }
            }
        }
        closedir(fds);
        if (drm) {
            snprintf(path, sizeof path, "%s/comm", e->d_name);
            bytes += read_at(root, path, buf, sizeof buf);
            snprintf(path, sizeof path, "%s/status", e->d_name);
            bytes += read_at(root, path, buf, sizeof buf);
        }
    }
    closedir(procs);
    return bytes;
}
