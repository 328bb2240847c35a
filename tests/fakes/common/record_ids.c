// SPDX-License-Identifier: MIT
/* Built into every fake driver and library: when TARVIO_FAKE_IDS names a
 * file, loading the fake appends one line to it with the fake's name and the
 * user and group ids of the process at that moment:
 *
 *   NAME uid REAL EFFECTIVE SAVED gid REAL EFFECTIVE SAVED [holds PATH]...
 *
 * with a "holds" word for every descriptor of the process open on /dev/mem
 * or a DRM node.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fake.h"

__attribute__((constructor)) static void tarvio_fake_record_ids(void)
{
    if (!getenv("TARVIO_FAKE_IDS"))
        return;
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0)
        return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%s uid %u %u %u gid %u %u %u", TARVIO_FAKE_NAME,
                     (unsigned)r, (unsigned)e, (unsigned)s, (unsigned)rg, (unsigned)eg,
                     (unsigned)sg);
    DIR *fds = opendir("/proc/self/fd");
    struct dirent *ent;
    while (fds && (ent = readdir(fds)) != NULL && n < (int)sizeof line - 200) {
        char link[sizeof "/proc/self/fd/" + sizeof ent->d_name], target[128];
        snprintf(link, sizeof link, "/proc/self/fd/%s", ent->d_name);
        ssize_t len = readlink(link, target, sizeof target - 1);
        if (len <= 0)
            continue;
        target[len] = '\0';
        if (strcmp(target, "/dev/mem") == 0 || strncmp(target, "/dev/dri/", 9) == 0 ||
            strncmp(target, "/dev/ati/", 9) == 0)
            n += snprintf(line + n, sizeof line - (size_t)n, " holds %s", target);
    }
    if (fds)
        closedir(fds);
    fake_log_env("TARVIO_FAKE_IDS", "%s", line);
}
