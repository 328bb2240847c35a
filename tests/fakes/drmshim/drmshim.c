// SPDX-License-Identifier: MIT
/* A stand-in for the libdrm calls of the Radeon monitor, preloaded into the
 * tool (LD_PRELOAD). It answers from a description file named by
 * TARVIO_FAKE_DRM, one block per DRM node:
 *
 *   node /dev/dri/card0          file opened as the node (starts a block)
 *   busid pci:0000:01:00.0       drmOpen(NULL, busid) opens this node
 *   name radeon                  driver name of the version record
 *   version 2 36                 major, minor (no line: drmGetVersion fails)
 *   version_calls 1              drmGetVersion answers only this many times
 *   magic_fails                  drmGetMagic fails
 *   readreg 1                    register reads that succeed (default: all)
 *   grbm 0x0*1 0x80000000*119    register values in turn; the last repeats
 *   gem GART VRAM VISIBLE        memory sizes (no line: the command fails)
 *   gem_error -22                result of a failing memory-size command
 *   vram_gtt VRAM VISIBLE GTT    amdgpu's memory sizes (no line: it fails)
 *   vram_usage N / gtt_usage N   usage in bytes (no line: the request fails)
 *
 * A node named amdgpu answers the register reads and the usage requests
 * through amdgpu's info command (drmIoctl) and refuses the radeon commands;
 * any other node answers the radeon commands and not amdgpu's.
 *
 * and, anywhere in the file, for the whole process:
 *
 *   fail_nth N                   the Nth libdrm call (counted from 1 over
 *                                drmOpen, drmGetVersion, drmGetMagic,
 *                                drmAuthMagic, drmDropMaster,
 *                                drmCommandWriteRead and amdgpu's info
 *                                command) fails: -EIO, or no version record
 *
 * When TARVIO_FAKE_DRM_CALLS names a file, every counted call appends one
 * line to it: the function's name (drmCommandWriteRead with its command
 * index and, for the info command, its request; drmIoctl with amdgpu's
 * query).
 *
 * A version record handed out is logged with the effective user id of the
 * caller, so that a test sees with whose rights a node was taken up.
 *
 * Nodes that are not opened through drmOpen (the fglrx node) are recognised
 * by the path of the descriptor. Calls are logged, one line each, to the file
 * named by TARVIO_FAKE_DRM_LOG when it is set; at exit, so is every node (or
 * /dev/mem) that the process still holds open. */

#define _GNU_SOURCE
#include <amdgpu_drm.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xf86drm.h>

#include "fake.h"

#define MAX_NODES 8
#define MAX_RUNS 64

struct run {
    uint32_t value;
    long count;
};

struct node {
    char path[128];
    char busid[64];
    char name[64];
    int has_version;
    int major, minor;
    long version_calls; /* -1: unlimited */
    int magic_fails;
    long readreg_ok;    /* -1: unlimited */
    struct run grbm[MAX_RUNS];
    int nruns;
    int has_gem;
    uint64_t gart, vram, visible;
    int gem_error;
    int has_vram_gtt;
    uint64_t vg_vram, vg_visible, vg_gtt;
    int has_vram_usage, has_gtt_usage;
    uint64_t vram_usage, gtt_usage;
    /* progress */
    long versions_given;
    long reads;
};

static struct node nodes[MAX_NODES];
static int nnodes = -1;
static struct fake_calls calls;

#define logf_(...) fake_log_env("TARVIO_FAKE_DRM_LOG", __VA_ARGS__)

/* Three sizes in bytes: 1 when all three were read, and then stored. */
static int three_sizes(const char *arg, uint64_t *a, uint64_t *b, uint64_t *c)
{
    unsigned long long x, y, z;
    if (sscanf(arg, "%llu %llu %llu", &x, &y, &z) != 3)
        return 0;
    *a = x;
    *b = y;
    *c = z;
    return 1;
}

static void load(void)
{
    if (nnodes >= 0)
        return;
    nnodes = 0;
    struct fake_desc f;
    fake_desc_open(&f, "TARVIO_FAKE_DRM", NULL);
    struct node *n = NULL;
    while (fake_desc_next(&f)) {
        const char *key = f.key, *arg = f.rest;
        if (fake_calls_directive(&calls, &f))
            continue;
        if (strcmp(key, "node") == 0) {
            if (nnodes == MAX_NODES) {
                n = NULL;
                continue;
            }
            n = &nodes[nnodes++];
            memset(n, 0, sizeof *n);
            n->version_calls = -1;
            n->readreg_ok = -1;
            sscanf(arg, "%127s", n->path);
            continue;
        }
        if (!n)
            continue;
        if (strcmp(key, "busid") == 0) {
            sscanf(arg, "%63s", n->busid);
        } else if (strcmp(key, "name") == 0) {
            sscanf(arg, "%63s", n->name);
        } else if (strcmp(key, "version") == 0) {
            n->has_version = sscanf(arg, "%d %d", &n->major, &n->minor) == 2;
        } else if (strcmp(key, "version_calls") == 0) {
            n->version_calls = strtol(arg, NULL, 0);
        } else if (strcmp(key, "magic_fails") == 0) {
            n->magic_fails = 1;
        } else if (strcmp(key, "readreg") == 0) {
            n->readreg_ok = strtol(arg, NULL, 0);
        } else if (strcmp(key, "grbm") == 0) {
            const char *s = arg;
            char *end;
            while (n->nruns < MAX_RUNS) {
                unsigned long v = strtoul(s, &end, 0);
                if (end == s)
                    break;
                long c = 1;
                s = end;
                if (*s == '*') {
                    c = strtol(s + 1, &end, 0);
                    s = end;
                }
                n->grbm[n->nruns].value = (uint32_t)v;
                n->grbm[n->nruns].count = c;
                n->nruns++;
            }
        } else if (strcmp(key, "gem") == 0) {
            n->has_gem = three_sizes(arg, &n->gart, &n->vram, &n->visible);
        } else if (strcmp(key, "gem_error") == 0) {
            n->gem_error = (int)strtol(arg, NULL, 0);
        } else if (strcmp(key, "vram_gtt") == 0) {
            n->has_vram_gtt = three_sizes(arg, &n->vg_vram, &n->vg_visible, &n->vg_gtt);
        } else if (strcmp(key, "vram_usage") == 0) {
            n->has_vram_usage = 1;
            n->vram_usage = strtoull(arg, NULL, 0);
        } else if (strcmp(key, "gtt_usage") == 0) {
            n->has_gtt_usage = 1;
            n->gtt_usage = strtoull(arg, NULL, 0);
        }
    }
}

static struct node *node_of_fd(int fd)
{
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, target, sizeof target - 1);
    if (len < 0)
        return NULL;
    target[len] = '\0';
    load();
    for (int i = 0; i < nnodes; i++)
        if (strcmp(nodes[i].path, target) == 0)
            return &nodes[i];
    return NULL;
}

__attribute__((destructor)) static void report_open_nodes(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(d))
            continue;
        struct node *n = node_of_fd(fd);
        if (n) {
            logf_("left-open %s", n->path);
        } else {
            char link[64], target[256];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t len = readlink(link, target, sizeof target - 1);
            if (len > 0) {
                target[len] = '\0';
                if (strcmp(target, "/dev/mem") == 0)
                    logf_("left-open /dev/mem");
            }
        }
    }
    closedir(d);
}

/* Counts one libdrm call; 1 when the description makes it fail. */
static int call_fails(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int call_fails(const char *fmt, ...)
{
    load();
    va_list ap;
    va_start(ap, fmt);
    fake_vlog(getenv("TARVIO_FAKE_DRM_CALLS"), fmt, ap);
    va_end(ap);
    if (!fake_calls_count(&calls))
        return 0;
    logf_("injected failure of call %ld", calls.made);
    return 1;
}

static const char *path_of(const struct node *n)
{
    return n ? n->path : "?";
}

int drmOpen(const char *name, const char *busid)
{
    if (call_fails("drmOpen"))
        return -EIO;
    for (int i = 0; busid && i < nnodes; i++) {
        if (strcmp(nodes[i].busid, busid) == 0) {
            int fd = open(nodes[i].path, O_RDWR | O_CLOEXEC);
            logf_("open %s %s %s", name ? name : "(null)", busid, fd >= 0 ? "ok" : "fail");
            return fd;
        }
    }
    logf_("open %s %s none", name ? name : "(null)", busid ? busid : "(null)");
    return -ENODEV;
}

drmVersionPtr drmGetVersion(int fd)
{
    if (call_fails("drmGetVersion"))
        return NULL;
    struct node *n = node_of_fd(fd);
    if (!n || !n->has_version ||
        (n->version_calls >= 0 && n->versions_given >= n->version_calls)) {
        logf_("version-missing %s", path_of(n));
        return NULL;
    }
    logf_("version-record %s euid %u", path_of(n), (unsigned)geteuid());
    n->versions_given++;
    drmVersionPtr v = (drmVersionPtr)calloc(1, sizeof *v);
    if (!v)
        return NULL;
    v->version_major = n->major;
    v->version_minor = n->minor;
    v->name = strdup(n->name);
    v->name_len = (int)strlen(n->name);
    v->date = strdup("");
    v->desc = strdup("");
    return v;
}

void drmFreeVersion(drmVersionPtr v)
{
    logf_("freeversion");
    if (!v)
        return;
    free(v->name);
    free(v->date);
    free(v->desc);
    free(v);
}

int drmGetMagic(int fd, drm_magic_t *magic)
{
    if (call_fails("drmGetMagic"))
        return -EIO;
    struct node *n = node_of_fd(fd);
    logf_("getmagic %s", path_of(n));
    if (!n || n->magic_fails)
        return -EACCES;
    *magic = 0x1234;
    return 0;
}

int drmAuthMagic(int fd, drm_magic_t magic)
{
    if (call_fails("drmAuthMagic"))
        return -EIO;
    struct node *n = node_of_fd(fd);
    logf_("authmagic %s 0x%x", path_of(n), (unsigned)magic);
    return n ? 0 : -EACCES;
}

int drmDropMaster(int fd)
{
    if (call_fails("drmDropMaster"))
        return -EIO;
    struct node *n = node_of_fd(fd);
    logf_("dropmaster %s", path_of(n));
    return n ? 0 : -EINVAL;
}

static int is_amdgpu(const struct node *n)
{
    return n && strcmp(n->name, "amdgpu") == 0;
}

static uint32_t next_grbm(struct node *n)
{
    long k = n->reads; /* reads before this one */
    for (int i = 0; i < n->nruns; i++) {
        if (k < n->grbm[i].count)
            return n->grbm[i].value;
        k -= n->grbm[i].count;
    }
    return n->nruns ? n->grbm[n->nruns - 1].value : 0;
}

/* The radeon records as the driver defines them. */
struct info_rec {
    uint32_t request;
    uint32_t pad;
    uint64_t value;
};
struct gem_rec {
    uint64_t gart_size;
    uint64_t vram_size;
    uint64_t vram_visible;
};

int drmCommandWriteRead(int fd, unsigned long index, void *data, unsigned long size)
{
    unsigned request = index == 0x27 && size >= sizeof(uint32_t) ? *(const uint32_t *)data : 0;
    int injected = index == 0x27 ? call_fails("drmCommandWriteRead 0x%lx 0x%x", index, request)
                                 : call_fails("drmCommandWriteRead 0x%lx", index);
    if (injected)
        return -EIO;
    struct node *n = node_of_fd(fd);
    if (index == 0x27) {
        if (size != sizeof(struct info_rec)) {
            logf_("badrecord %s info %lu", path_of(n), size);
            return -EINVAL;
        }
        struct info_rec *r = (struct info_rec *)data;
        logf_("info %s 0x%x", path_of(n), r->request);
        if (!n || is_amdgpu(n) || r->pad != 0 || !r->value)
            return -EINVAL;
        void *out = (void *)(uintptr_t)r->value;
        switch (r->request) {
        case 0x24: { /* register read: the word holds the offset */
            uint32_t *w = (uint32_t *)out;
            if (*w != 0x8010) {
                logf_("badregister 0x%x", *w);
                return -EINVAL;
            }
            if (n->readreg_ok >= 0 && n->reads >= n->readreg_ok) {
                n->reads++;
                return -EINVAL;
            }
            *w = next_grbm(n);
            n->reads++;
            return 0;
        }
        case 0x1e:
            if (!n->has_vram_usage)
                return -EINVAL;
            *(uint64_t *)out = n->vram_usage;
            return 0;
        case 0x1f:
            if (!n->has_gtt_usage)
                return -EINVAL;
            *(uint64_t *)out = n->gtt_usage;
            return 0;
        default:
            return -EINVAL;
        }
    }
    if (index == 0x1c) {
        if (size != sizeof(struct gem_rec)) {
            logf_("badrecord %s gem %lu", path_of(n), size);
            return -EINVAL;
        }
        logf_("gem %s", path_of(n));
        if (is_amdgpu(n))
            return -EINVAL;
        if (!n || !n->has_gem)
            return n && n->gem_error ? n->gem_error : -EINVAL;
        struct gem_rec *g = (struct gem_rec *)data;
        g->gart_size = n->gart;
        g->vram_size = n->vram;
        g->vram_visible = n->visible;
        return 0;
    }
    logf_("command %s 0x%lx", path_of(n), index);
    return -EINVAL;
}

/* One 64-bit usage answer of amdgpu's info command. */
static int amdgpu_usage(int has, uint64_t value, const struct drm_amdgpu_info *r)
{
    if (!has || r->return_size != sizeof value)
        return -EINVAL;
    memcpy((void *)(uintptr_t)r->return_pointer, &value, sizeof value);
    return 0;
}

static int amdgpu_info(struct node *n, const struct drm_amdgpu_info *r)
{
    if (!is_amdgpu(n) || !r->return_pointer)
        return -EINVAL;
    void *out = (void *)(uintptr_t)r->return_pointer;
    switch (r->query) {
    case AMDGPU_INFO_READ_MMR_REG: {
        /* One register by dword offset, on every shader engine and array. */
        uint32_t se = (r->read_mmr_reg.instance >> AMDGPU_INFO_MMR_SE_INDEX_SHIFT) &
                      AMDGPU_INFO_MMR_SE_INDEX_MASK;
        uint32_t sh = (r->read_mmr_reg.instance >> AMDGPU_INFO_MMR_SH_INDEX_SHIFT) &
                      AMDGPU_INFO_MMR_SH_INDEX_MASK;
        if (r->read_mmr_reg.dword_offset != 0x8010 / 4 || r->read_mmr_reg.count != 1 ||
            se != AMDGPU_INFO_MMR_SE_INDEX_MASK || sh != AMDGPU_INFO_MMR_SH_INDEX_MASK ||
            r->read_mmr_reg.flags != 0 || r->return_size != sizeof(uint32_t)) {
            logf_("badregister 0x%x count %u instance 0x%x size %u", r->read_mmr_reg.dword_offset,
                  r->read_mmr_reg.count, r->read_mmr_reg.instance, r->return_size);
            return -EINVAL;
        }
        if (n->readreg_ok >= 0 && n->reads >= n->readreg_ok) {
            n->reads++;
            return -EINVAL;
        }
        uint32_t v = next_grbm(n);
        memcpy(out, &v, sizeof v);
        n->reads++;
        return 0;
    }
    case AMDGPU_INFO_VRAM_GTT: {
        struct drm_amdgpu_info_vram_gtt vg = {n->vg_vram, n->vg_visible, n->vg_gtt};
        if (!n->has_vram_gtt || r->return_size != sizeof vg)
            return -EINVAL;
        memcpy(out, &vg, sizeof vg);
        return 0;
    }
    case AMDGPU_INFO_VRAM_USAGE:
        return amdgpu_usage(n->has_vram_usage, n->vram_usage, r);
    case AMDGPU_INFO_GTT_USAGE:
        return amdgpu_usage(n->has_gtt_usage, n->gtt_usage, r);
    default:
        return -EINVAL;
    }
}

/* amdgpu's info command; every other request goes to libdrm. */
int drmIoctl(int fd, unsigned long request, void *arg)
{
    if (request != DRM_IOCTL_AMDGPU_INFO) {
        static int (*real)(int, unsigned long, void *);
        if (!real)
            *(void **)&real = dlsym(RTLD_NEXT, "drmIoctl");
        if (!real) {
            errno = ENOSYS;
            return -1;
        }
        return real(fd, request, arg);
    }
    const struct drm_amdgpu_info *r = (const struct drm_amdgpu_info *)arg;
    int ret = call_fails("drmIoctl amdgpu 0x%x", r->query) ? -EIO : 0;
    if (ret == 0) {
        struct node *n = node_of_fd(fd);
        logf_("amdgpu-query %s 0x%x", path_of(n), r->query);
        ret = amdgpu_info(n, r);
    }
    if (ret == 0)
        return 0;
    errno = -ret;
    return -1;
}
