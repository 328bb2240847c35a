// SPDX-License-Identifier: MIT
/* Preloaded into a program (LD_PRELOAD) to see which file descriptors it
 * leaves open. When the program starts, the descriptors it inherited are
 * noted; when it exits, every other descriptor still open is appended to
 * the file named by TARVIO_FDCHECK_LOG, one line each:
 *
 *   EXE open FD TARGET      TARGET: where /proc/self/fd/FD points
 *   EXE checked             ends the report of one process
 *
 * EXE is the program's file name; child processes that inherit the preload
 * (a shell started by popen) report under their own name. A program that
 * is killed or ends through _exit writes nothing, not even "checked". */

#include <dirent.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_FD 4096

static unsigned char inherited[MAX_FD];

static void list_open(void (*each)(int fd, void *ctx), void *ctx)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.')
            continue;
        int fd = atoi(e->d_name);
        if (fd != dirfd(d))
            each(fd, ctx);
    }
    closedir(d);
}

static void note(int fd, void *ctx)
{
    (void)ctx;
    if (fd >= 0 && fd < MAX_FD)
        inherited[fd] = 1;
}

__attribute__((constructor)) static void at_start(void)
{
    list_open(note, NULL);
}

struct report {
    char text[16384];
    size_t len;
    char exe[256];
};

static void add(int fd, void *ctx)
{
    struct report *r = (struct report *)ctx;
    if (fd >= 0 && fd < MAX_FD && inherited[fd])
        return;
    char link[64], target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    int w = snprintf(r->text + r->len, sizeof r->text - r->len, "%s open %d %s\n", r->exe, fd, target);
    if (w > 0 && (size_t)w < sizeof r->text - r->len)
        r->len += (size_t)w;
}

__attribute__((destructor)) static void at_exit(void)
{
    const char *log = getenv("TARVIO_FDCHECK_LOG");
    if (!log)
        return;
    static struct report r;
    char exe[256];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    snprintf(r.exe, sizeof r.exe, "%s", basename(exe));
    r.len = 0;
    /* Listed before the log is opened, so its descriptor is not among them. */
    list_open(add, &r);
    FILE *f = fopen(log, "ae");
    if (!f)
        return;
    fwrite(r.text, 1, r.len, f);
    fprintf(f, "%s checked\n", r.exe);
    fclose(f);
}
