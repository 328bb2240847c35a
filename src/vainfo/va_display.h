// SPDX-License-Identifier: MIT
/*
 * VA display back-ends: one call hands out a VA display from the first
 * window system that answers (a Wayland compositor, an X server, a DRM
 * node), one call releases it again. The report of the tool and the
 * decoder library both open their displays only through here.
 */
#ifndef TARVIO_VA_DISPLAY_H
#define TARVIO_VA_DISPLAY_H

#include <stdio.h>
#include <va/va.h>

#include "tarvio_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One display back-end. */
typedef struct {
    const char *name;
    VADisplay (*open_display)(void);
    void (*close_display)(VADisplay va_dpy);
    VAStatus (*put_surface)(VADisplay va_dpy, VASurfaceID surface, const VARectangle *src_rect,
                            const VARectangle *dst_rect);
} VADisplayHooks;

/* DRM node given with --device; null unless va_init_display_args set it. */
TARVIO_EXPORT extern const char *g_drm_device_name;

/* Takes --display NAME (and, for "drm", --device PATH) out of argv and
 * closes the gaps. "--display help" lists the back-ends and exits with 0. */
TARVIO_EXPORT void va_init_display_args(int *argc, char **argv);

/* Help text for the options va_init_display_args understands. */
TARVIO_EXPORT void va_print_display_options(FILE *stream);

/* Returns a VA display from the first back-end that yields one and prints
 * which one it is. Ends the process with status 1 when none does. */
TARVIO_EXPORT VADisplay va_open_display(void);

/* The same for code that runs inside another program (the decoder library):
 * returns null, after the same messages, where va_open_display would end
 * the process, and leaves the Wayland back-end out while WAYLAND_SOCKET is
 * set, since the Wayland library would take that socket from the program. */
VADisplay va_open_display_as_guest(void);

/* A VA display on one DRM node, for code inside another program: no window
 * system, no back-end state, no message. The node is opened read-write and
 * close-on-exec into *fd; null (and *fd -1) when it cannot be opened or
 * libva takes no display on it. Release with vaTerminate, then close(*fd). */
VADisplay va_open_drm_node(const char *path, int *fd);

/* Releases the back-end behind va_dpy; call vaTerminate(va_dpy) first. */
TARVIO_EXPORT void va_close_display(VADisplay va_dpy);

/* Shows a surface through the back-end in use. */
TARVIO_EXPORT VAStatus va_put_surface(VADisplay va_dpy, VASurfaceID surface,
                                      const VARectangle *src_rect, const VARectangle *dst_rect);

#ifdef __cplusplus
}
#endif

#endif
