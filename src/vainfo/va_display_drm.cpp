// SPDX-License-Identifier: MIT
// DRM back-end: a VA display on a DRM device node, for machines without a
// window system.

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <va/va_drm.h>

static int drm_fd = -1;
static const char *const drm_device_paths[] = {"/dev/dri/renderD128", "/dev/dri/card0", nullptr};

int va_display_drm_fd() { return drm_fd; }

// The node's descriptor stays open while the display is in use; a program
// the host starts meanwhile must not inherit it.
static int open_node(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

VADisplay va_open_drm_node(const char *path, int *fd)
{
    *fd = open_node(path);
    if (*fd < 0)
        return nullptr;
    VADisplay va_dpy = vaGetDisplayDRM(*fd);
    if (!va_dpy) {
        close(*fd);
        *fd = -1;
    }
    return va_dpy;
}

static VADisplay va_open_display_drm(void)
{
    if (g_drm_device_name) {
        // A device the user named is all or nothing: no display, and the
        // dispatcher reports nothing further.
        drm_fd = open_node(g_drm_device_name);
        if (drm_fd < 0) {
            printf("Failed to open the given device!\n");
            return nullptr;
        }
        VADisplay va_dpy = vaGetDisplayDRM(drm_fd);
        if (va_dpy)
            return va_dpy;
        printf("Failed to a DRM display for the given device\n");
        close(drm_fd);
        drm_fd = -1;
        return nullptr;
    }

    for (const char *const *path = drm_device_paths; *path; path++) {
        drm_fd = open_node(*path);
        if (drm_fd < 0)
            continue;
        VADisplay va_dpy = vaGetDisplayDRM(drm_fd);
        if (va_dpy)
            return va_dpy;
        close(drm_fd);
        drm_fd = -1;
    }
    return nullptr;
}

static void va_close_display_drm(VADisplay)
{
    if (drm_fd >= 0) {
        close(drm_fd);
        drm_fd = -1;
    }
}

static VAStatus va_put_surface_drm(VADisplay, VASurfaceID, const VARectangle *, const VARectangle *)
{
    // A bare DRM node has nothing to show a surface on.
    return VA_STATUS_ERROR_OPERATION_FAILED;
}

const VADisplayHooks va_display_hooks_drm = {
    "drm",
    va_open_display_drm,
    va_close_display_drm,
    va_put_surface_drm,
};
