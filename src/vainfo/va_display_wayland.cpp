// SPDX-License-Identifier: MIT
// Wayland back-end: a VA display on the default compositor. Opens are
// counted and share one connection; the last close tears it down.

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

#include <stdlib.h>
#include <string.h>
#include <va/va_wayland.h>
#include <wayland-client.h>

namespace {

// Connects to the compositor, collects the globals it announces and hands the connection to libva
// for a VA display. The state sits in one heap record behind g_display, which the open, close and
// put functions share, so the VADisplay passed to close is not looked at. The window is not made
// at open but by the first put, which keeps it for later ones. A put therefore needs an earlier
// open that has not been closed.
struct display {
    struct wl_display *display;
    struct wl_registry *registry;
    struct wl_compositor *compositor;
    struct wl_shell *shell;
    struct wl_shell_surface *shell_surface;
    struct wl_surface *surface;
    unsigned int ref_count;
    int event_fd;
};

} // namespace

static struct display *g_display = nullptr;

unsigned va_display_wayland_ref_count() { return g_display ? g_display->ref_count : 0; }

// Runs from inside wl_display_dispatch, before g_display is set, so the record comes in through
// data. An interface that is not announced leaves its pointer null, which ensure_window reports as
// a failed allocation.
static void registry_handle_global(void *data, struct wl_registry *registry, uint32_t id,
                                   const char *interface, uint32_t)
{
    struct display *const d = static_cast<struct display *>(data);
    // Only version 1 of either interface is ever used.
    if (strcmp(interface, "wl_compositor") == 0)
        d->compositor = static_cast<struct wl_compositor *>(
            wl_registry_bind(registry, id, &wl_compositor_interface, 1));
    else if (strcmp(interface, "wl_shell") == 0)
        d->shell = static_cast<struct wl_shell *>(
            wl_registry_bind(registry, id, &wl_shell_interface, 1));
}

static void registry_handle_global_remove(void *, struct wl_registry *, uint32_t) {}

static const struct wl_registry_listener registry_listener = {
    registry_handle_global,
    registry_handle_global_remove,
};

static void va_close_display_wayland(VADisplay)
{
    struct display *const d = g_display;
    if (!d)
        return;
    // After two opens the count is 2: the first close leaves 1 and returns here, the second
    // reaches 0 and goes on to the teardown.
    if (--d->ref_count > 0)
        return;
    if (d->surface) {
        wl_surface_destroy(d->surface);
        d->surface = nullptr;
    }
    if (d->shell_surface) {
        wl_shell_surface_destroy(d->shell_surface);
        d->shell_surface = nullptr;
    }
    if (d->shell) {
        wl_shell_destroy(d->shell);
        d->shell = nullptr;
    }
    if (d->compositor) {
        wl_compositor_destroy(d->compositor);
        d->compositor = nullptr;
    }
    if (d->registry) {
        wl_registry_destroy(d->registry);
        d->registry = nullptr;
    }
    // Disconnecting comes after the destroy calls, since the objects above belong to this
    // connection and need it to be alive.
    if (d->display) {
        wl_display_disconnect(d->display);
        d->display = nullptr;
    }
    free(d);
    // With the pointer null again, a surplus close returns early and the next open starts a new
    // connection.
    g_display = nullptr;
}

static VADisplay va_open_display_wayland(void)
{
    struct display *d = g_display;
    if (d) {
        d->ref_count++;
    } else {
        // Zeroed memory makes the object pointers null, which is how the teardown and
        // ensure_window tell what has been created.
        d = static_cast<struct display *>(calloc(1, sizeof *d));
        if (!d)
            return nullptr;
        d->event_fd = -1;
        d->display = wl_display_connect(nullptr);
        if (!d->display) {
            free(d);
            return nullptr;
        }
        wl_display_set_user_data(d->display, d);
        d->registry = wl_display_get_registry(d->display);
        // The listener has to be in place before the dispatch below, which delivers the
        // announcements to it.
        wl_registry_add_listener(d->registry, &registry_listener, d);
        d->event_fd = wl_display_get_fd(d->display);
        wl_display_dispatch(d->display);
        // Counted before libva is asked, because a failure there goes through the close function:
        // a first open falls from 1 to 0 and is torn down, a failed second one only returns from 2
        // to 1.
        d->ref_count = 1;
        g_display = d;
    }
    VADisplay va_dpy = vaGetDisplayWl(d->display);
    if (!va_dpy)
        va_close_display_wayland(nullptr); // undo this open, or the connection outlives its users
    return va_dpy;
}

// Each half is created only while missing, so a call that fails midway keeps its surface for the
// next try and for the teardown.
static VAStatus ensure_window(struct display *d)
{
    if (!d->surface) {
        if (!d->compositor)
            return VA_STATUS_ERROR_ALLOCATION_FAILED;
        d->surface = wl_compositor_create_surface(d->compositor);
        if (!d->surface)
            return VA_STATUS_ERROR_ALLOCATION_FAILED;
    }
    if (!d->shell_surface) {
        // Compositors that no longer announce wl_shell cannot show anything.
        if (!d->shell)
            return VA_STATUS_ERROR_ALLOCATION_FAILED;
        d->shell_surface = wl_shell_get_shell_surface(d->shell, d->surface);
        if (!d->shell_surface)
            return VA_STATUS_ERROR_ALLOCATION_FAILED;
        // A surface needs a role before the compositor shows it; top level makes it an ordinary
        // window.
        wl_shell_surface_set_toplevel(d->shell_surface);
    }
    return VA_STATUS_SUCCESS;
}

static VAStatus va_put_surface_wayland(VADisplay va_dpy, VASurfaceID surface, const VARectangle *,
                                       const VARectangle *dst_rect)
{
    struct display *const d = g_display;
    if (!d)
        return VA_STATUS_ERROR_INVALID_DISPLAY;
    if (!dst_rect)
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    VAStatus va_status = ensure_window(d);
    if (va_status != VA_STATUS_SUCCESS)
        return va_status;
    struct wl_buffer *buffer = nullptr;
    va_status = vaGetSurfaceBufferWl(va_dpy, surface, 0, &buffer);
    if (va_status != VA_STATUS_SUCCESS)
        return va_status;
    wl_surface_attach(d->surface, buffer, 0, 0);
    // The rectangle only marks the area to repaint; the buffer is attached whole, without scaling
    // or cropping.
    wl_surface_damage(d->surface, dst_rect->x, dst_rect->y, dst_rect->width, dst_rect->height);
    // Attach and damage stay pending until this commit applies them together.
    wl_surface_commit(d->surface);
    wl_display_flush(d->display);
    return VA_STATUS_SUCCESS;
}

const VADisplayHooks va_display_hooks_wayland = {
    "wayland",
    va_open_display_wayland,
    va_close_display_wayland,
    va_put_surface_wayland,
};
