// SPDX-License-Identifier: MIT
// Internals of the VA display module shared by its back-end sources, plus
// read-only views of the back-end state for the tests.
#ifndef TARVIO_VA_DISPLAY_PRIVATE_H
#define TARVIO_VA_DISPLAY_PRIVATE_H

#include "vainfo/va_display.h"

extern const VADisplayHooks va_display_hooks_wayland;
extern const VADisplayHooks va_display_hooks_x11;
extern const VADisplayHooks va_display_hooks_drm;

// Back-end last tried by va_open_display (the one in use after a success).
const VADisplayHooks *va_display_current_hooks();
// Name given with --display, or of the back-end last opened.
const char *va_display_current_name();
// Descriptor the DRM back-end holds, -1 when none.
int va_display_drm_fd();
// X server connection (a Display *) and output window of the X11 back-end.
void *va_display_x11_connection();
unsigned long va_display_x11_window();
// Opens of the shared Wayland connection not yet closed; 0 when none is open.
unsigned va_display_wayland_ref_count();

#endif
