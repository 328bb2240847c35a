// SPDX-License-Identifier: MIT
// Dispatcher of the VA display back-ends and the --display/--device filter.

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

#include <stdlib.h>
#include <string.h>

// Order of trial, and of the "--display help" listing.
static const VADisplayHooks *const g_display_hooks_available[] = {
    &va_display_hooks_wayland,
    &va_display_hooks_x11,
    &va_display_hooks_drm,
    nullptr,
};

static const VADisplayHooks *g_display_hooks = nullptr;
static const char *g_display_name = nullptr;
const char *g_drm_device_name = nullptr;

const VADisplayHooks *va_display_current_hooks() { return g_display_hooks; }
const char *va_display_current_name() { return g_display_name; }

static void print_display_names()
{
    printf("Available displays:\n");
    for (const VADisplayHooks *const *h = g_display_hooks_available; *h; h++)
        printf("  %s\n", (*h)->name);
}

// Removes "OPTION VALUE" pairs from argv; the last one with a value wins.
// A final OPTION without a value is removed and gives none.
static const char *take_option(const char *option, int count, char **argv)
{
    const char *value = nullptr;
    for (int i = 1; i < count; i++) {
        if (!argv[i] || strcmp(argv[i], option) != 0)
            continue;
        argv[i] = nullptr;
        if (++i < count) {
            value = argv[i];
            argv[i] = nullptr;
        }
    }
    return value;
}

// Closes the gaps the filters left.
static void sanitize_args(int *argc, char **argv, int count)
{
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (argv[i])
            argv[kept++] = argv[i];
    argv[kept] = nullptr;
    *argc = kept;
}

void va_init_display_args(int *argc, char **argv)
{
    int count = *argc;
    if (count <= 0) {
        g_display_name = nullptr;
        argv[0] = nullptr;
        *argc = 0;
        return;
    }
    const char *name = count > 1 ? take_option("--display", count, argv) : nullptr;
    g_display_name = name;
    if (name && strcmp(name, "help") == 0) {
        print_display_names();
        exit(0);
    }
    if (name && strcmp(name, "drm") == 0)
        g_drm_device_name = take_option("--device", count, argv);
    sanitize_args(argc, argv, count);
}

void va_print_display_options(FILE *stream)
{
    fprintf(stream, "Display options:\n");
    fprintf(stream, "\t--display display | help         Show information for the specified display, "
                    "or the available display list \n");
    fprintf(stream, "\t--device device                  Set device name, only available under drm "
                    "display\n");
}

// The first display a back-end yields, or null after the failure message.
static VADisplay open_first_display(bool as_guest)
{
    for (const VADisplayHooks *const *h = g_display_hooks_available; *h; h++) {
        if (as_guest && *h == &va_display_hooks_wayland && getenv("WAYLAND_SOCKET"))
            continue;
        g_display_hooks = *h;
        if (!g_display_hooks->open_display)
            continue;
        VADisplay va_dpy = g_display_hooks->open_display();
        if (va_dpy) {
            g_display_name = g_display_hooks->name;
            printf("vestra-tarvio: g_display_name: '%s'\n", g_display_name);
            return va_dpy;
        }
    }
    // A device named with --device is all or nothing: the DRM back-end has
    // said why it failed, and nothing else is reported.
    if (g_drm_device_name)
        return nullptr;
    fprintf(stderr, "error: failed to initialize display");
    if (g_display_name)
        fprintf(stderr, " '%s'", g_display_name);
    fprintf(stderr, "\n");
    return nullptr;
}

VADisplay va_open_display(void)
{
    VADisplay va_dpy = open_first_display(false);
    if (!va_dpy)
        exit(1);
    return va_dpy;
}

VADisplay va_open_display_as_guest(void) { return open_first_display(true); }

void va_close_display(VADisplay va_dpy)
{
    if (!va_dpy)
        return;
    if (g_display_hooks && g_display_hooks->close_display)
        g_display_hooks->close_display(va_dpy);
}

VAStatus va_put_surface(VADisplay va_dpy, VASurfaceID surface, const VARectangle *src_rect,
                        const VARectangle *dst_rect)
{
    if (!va_dpy)
        return VA_STATUS_ERROR_INVALID_DISPLAY;
    if (g_display_hooks && g_display_hooks->put_surface)
        return g_display_hooks->put_surface(va_dpy, surface, src_rect, dst_rect);
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}
