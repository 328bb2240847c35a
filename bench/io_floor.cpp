// SPDX-License-Identifier: MIT
#include "io_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// A single read() of at most size - 1 bytes, so size must be at least 1 and a longer file is cut
// short.
size_t tarvio_bench::read_file(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // floor_sysfs parses one reused buffer, so a failed open must not leave the previous
        // file's text in it.
        buf[0] = '\0';
        return 0;
    }
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    buf[n > 0 ? n : 0] = '\0';
    return n > 0 ? (size_t)n : 0;
}

int tarvio_bench::floor_sysfs(const char *dir, size_t *bytes)
{
    static const char *const rest[] = {"vendor", "device", "revision", "subsystem_vendor",
                                       "subsystem_device"};
    char path[512];
    char buf[512];
    int displays = 0;

    DIR *d = opendir(dir);
    if (!d)
        return 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s/%s/class", dir, e->d_name);
        *bytes += read_file(path, buf, sizeof buf);
        // The base class is bits 16 to 23: 0x030000 gives 0x03 and passes, 0x020000 gives 0x02 and
        // is skipped, as is an empty buf, which parses as 0.
        if (((strtoul(buf, NULL, 16) >> 16) & 0xff) != 0x03)
            continue;
        displays++;
        for (const char *name : rest) {
            snprintf(path, sizeof path, "%s/%s/%s", dir, e->d_name, name);
            *bytes += read_file(path, buf, sizeof buf);
        }
        snprintf(path, sizeof path, "%s/%s/driver", dir, e->d_name);
        // readlink writes no terminator; only the length is used.
        ssize_t n = readlink(path, buf, sizeof buf - 1);
        *bytes += n > 0 ? (size_t)n : 0;
    }
    closedir(d);
    return displays;
}

void tarvio_bench::floor_database(const char *path, size_t *bytes)
{
    FILE *db = fopen(path, "re");
    if (!db)
        return;
    char line[1024];
    // A line over 1023 bytes arrives in pieces whose lengths add up to the same total.
    while (fgets(line, sizeof line, db))
        *bytes += strlen(line);
    fclose(db);
}
