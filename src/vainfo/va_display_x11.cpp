// SPDX-License-Identifier: MIT
// X11 back-end: a VA display on the default X server, with a plain window
// to show surfaces in.

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <va/va_x11.h>

// Opens the default X display, wraps it in a VADisplay and puts surfaces into one window, reached
// through the hook table at the end. Connection and window are file-level state shared by the
// hooks, so there is one of each at a time. The window is made by the first put that passes its
// checks, resized by later ones and destroyed on close. Open must come before put, which fails
// without a connection.
static Display *x11_display = nullptr;
static Window x11_window = 0;

void *va_display_x11_connection() { return x11_display; }
unsigned long va_display_x11_window() { return x11_window; }

// The display comes back uninitialised; vaInitialize is left to the caller.
static VADisplay va_open_display_x11(void)
{
    x11_display = XOpenDisplay(nullptr);
    if (!x11_display) {
        fprintf(stderr, "error: can't connect to X server!\n");
        return nullptr;
    }
    VADisplay va_dpy = vaGetDisplay(x11_display);
    if (!va_dpy) {
        // Nobody would close a connection that yielded no display.
        XCloseDisplay(x11_display);
        x11_display = nullptr;
    }
    return va_dpy;
}

static void va_close_display_x11(VADisplay)
{
    // Also makes a second close, or one after a failed open, do nothing.
    if (!x11_display)
        return;
    if (x11_window) {
        XUnmapWindow(x11_display, x11_window);
        XDestroyWindow(x11_display, x11_window);
        // Cleared so that a put after reopening creates a window instead of resizing an id from
        // the closed connection.
        x11_window = 0;
    }
    XCloseDisplay(x11_display);
    x11_display = nullptr;
}

static bool validate_rect(const VARectangle *rect)
{
    // Offsets are signed, sizes unsigned: a zero size fails, as does a null rectangle.
    return rect && rect->x >= 0 && rect->y >= 0 && rect->width > 0 && rect->height > 0;
}

// The window reaches from the origin to the far corner of the destination.
static VAStatus ensure_window(unsigned int width, unsigned int height)
{
    if (!x11_display)
        return VA_STATUS_ERROR_ALLOCATION_FAILED;
    if (x11_window) {
        XResizeWindow(x11_display, x11_window, width, height);
        return VA_STATUS_SUCCESS;
    }
    int screen = DefaultScreen(x11_display);
    Window win = XCreateSimpleWindow(x11_display, RootWindow(x11_display, screen), 0, 0, width,
                                     height, 1, BlackPixel(x11_display, screen),
                                     WhitePixel(x11_display, screen));
    if (!win)
        return VA_STATUS_ERROR_ALLOCATION_FAILED;
    x11_window = win;
    XMapWindow(x11_display, x11_window);
    // Waits until the server has handled the create and map requests; False keeps queued events.
    XSync(x11_display, False);
    return VA_STATUS_SUCCESS;
}

static VAStatus va_put_surface_x11(VADisplay va_dpy, VASurfaceID surface,
                                   const VARectangle *src_rect, const VARectangle *dst_rect)
{
    if (!va_dpy)
        return VA_STATUS_ERROR_INVALID_DISPLAY;
    if (surface == VA_INVALID_SURFACE)
        return VA_STATUS_ERROR_INVALID_SURFACE;
    if (!validate_rect(src_rect) || !validate_rect(dst_rect))
        return VA_STATUS_ERROR_INVALID_PARAMETER;
    // A destination at x 100 with width 640 needs a window 740 wide.
    VAStatus va_status = ensure_window((unsigned int)dst_rect->x + dst_rect->width,
                                       (unsigned int)dst_rect->y + dst_rect->height);
    if (va_status != VA_STATUS_SUCCESS)
        return va_status;
    return vaPutSurface(va_dpy, surface, x11_window, src_rect->x, src_rect->y, src_rect->width,
                        src_rect->height, dst_rect->x, dst_rect->y, dst_rect->width,
                        dst_rect->height, nullptr, 0, 0);
}

const VADisplayHooks va_display_hooks_x11 = {
    "x11",
    va_open_display_x11,
    va_close_display_x11,
    va_put_surface_x11,
};
