// SPDX-License-Identifier: MIT
// Stand-ins for the functions the tool uses from libva (and its X11, DRM and
// Wayland companions), libvdpau, libX11 and libdrm; see lazy_libs.h. Each
// definition must have the very type its library's header declares, which
// the compiler checks against the header included here.

#include "lazy_libs.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <X11/Xlib.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <va/va_wayland.h>
#include <va/va_x11.h>
#include <vdpau/vdpau_x11.h>
#include <xf86drm.h>

namespace {

// The libraries' run-time names (their sonames), as the linker would have
// recorded them.
const char *const lib_files[LAZY_LIB_COUNT] = {
    "libva.so.2",     "libva-x11.so.2", "libva-drm.so.2",         "libva-wayland.so.2",
    "libvdpau.so.1",  "libX11.so.6",    "libwayland-client.so.0", "libdrm.so.2",
};

// Indexed by LazyLib, in the same order as lib_files. Static storage starts as null, which stands
// for not opened yet; a handle, once stored, stays for the life of the process, so addresses taken
// from its library remain valid.
void *lib_handles[LAZY_LIB_COUNT];

// Ends the program, and being marked noreturn lets lazy_symbol use its pointers after a check
// without another branch. It must be called straight after the failed dlopen or dlsym, because the
// reason is fetched here by dlerror, which reports the latest failure.
[[noreturn]] void fail(const char *what)
{
    // Standard output may be buffered while standard error is not. Flushing first keeps the part
    // of the report already printed ahead of the message when both go to the same terminal.
    fflush(stdout);
    // Reading the error text also clears it, so it can be fetched once for each failure.
    fprintf(stderr, "vestra-tarvio: %s: %s\n", what, dlerror());
    exit(1);
}

} // namespace

// Opens the library on first need and then looks the name up, so a machine without, say, libvdpau
// can run everything that does not call it. The caller never gets null: either failure ends the
// process with status 1. The lib argument decides which file must be loaded first; the search
// itself is not confined to that file.
void *lazy_symbol(LazyLib lib, const char *name)
{
    // From the second call for the same library on, this block is skipped and just the lookup
    // remains. Each library has its own slot, so opening libva does not open libva-x11 through
    // this table.
    if (!lib_handles[lib]) {
        // Global, as a library linked at start-up would be: the libraries and
        // drivers loaded after it see its symbols.
        void *handle = dlopen(lib_files[lib], RTLD_LAZY | RTLD_GLOBAL);
        // With lazy binding the library's own function references are resolved when first called,
        // not all at load time. Being a bare file name, the library is found along the dynamic
        // linker's usual search path.
        if (!handle)
            fail("error while loading shared libraries");
        // Stored before the Wayland hook runs, so a call from the hook back into this function for
        // the same library would find it open and not enter this block again. A failed open never
        // gets here, so the slot holds null or a usable handle.
        lib_handles[lib] = handle;
        // Runs once, right after the first successful open of the Wayland client library and
        // before any symbol is looked up for that call.
        if (lib == LAZY_WAYLAND)
            lazy_wayland_opened();
    }
    // Discards an error left by an earlier dl call, so that the text printed on failure is about
    // this lookup.
    dlerror();
    void *sym = dlsym(RTLD_DEFAULT, name);
    // Null is taken as failure without asking dlerror, which is enough because the names looked up
    // are functions and a function has no null address.
    if (!sym)
        fail("symbol lookup error");
    // The address carries no type, so the caller has to convert it to the exact type of the named
    // function; a mismatch would not be noticed here.
    return sym;
}

// libva
TARVIO_LAZY(LAZY_VA, VAStatus, vaInitialize, (VADisplay dpy, int *major, int *minor),
            (dpy, major, minor))
TARVIO_LAZY(LAZY_VA, VAStatus, vaTerminate, (VADisplay dpy), (dpy))
TARVIO_LAZY(LAZY_VA, const char *, vaQueryVendorString, (VADisplay dpy), (dpy))
TARVIO_LAZY(LAZY_VA, const char *, vaErrorStr, (VAStatus status), (status))
TARVIO_LAZY(LAZY_VA, const char *, vaProfileStr, (VAProfile profile), (profile))
TARVIO_LAZY(LAZY_VA, const char *, vaEntrypointStr, (VAEntrypoint entrypoint), (entrypoint))
TARVIO_LAZY(LAZY_VA, int, vaMaxNumProfiles, (VADisplay dpy), (dpy))
TARVIO_LAZY(LAZY_VA, int, vaMaxNumEntrypoints, (VADisplay dpy), (dpy))
TARVIO_LAZY(LAZY_VA, int, vaMaxNumImageFormats, (VADisplay dpy), (dpy))
TARVIO_LAZY(LAZY_VA, VAStatus, vaQueryConfigProfiles,
            (VADisplay dpy, VAProfile *profile_list, int *num_profiles),
            (dpy, profile_list, num_profiles))
TARVIO_LAZY(LAZY_VA, VAStatus, vaQueryConfigEntrypoints,
            (VADisplay dpy, VAProfile profile, VAEntrypoint *entrypoint_list, int *num_entrypoints),
            (dpy, profile, entrypoint_list, num_entrypoints))
TARVIO_LAZY(LAZY_VA, VAStatus, vaCreateConfig,
            (VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib *attrib_list,
             int num_attribs, VAConfigID *config_id),
            (dpy, profile, entrypoint, attrib_list, num_attribs, config_id))
TARVIO_LAZY(LAZY_VA, VAStatus, vaDestroyConfig, (VADisplay dpy, VAConfigID config_id),
            (dpy, config_id))
TARVIO_LAZY(LAZY_VA, VAStatus, vaQuerySurfaceAttributes,
            (VADisplay dpy, VAConfigID config, VASurfaceAttrib *attrib_list,
             unsigned int *num_attribs),
            (dpy, config, attrib_list, num_attribs))

// libva-x11, libva-drm, libva-wayland
TARVIO_LAZY(LAZY_VA_X11, VADisplay, vaGetDisplay, (Display *dpy), (dpy))
TARVIO_LAZY(LAZY_VA_X11, VAStatus, vaPutSurface,
            (VADisplay dpy, VASurfaceID surface, Drawable draw, short srcx, short srcy,
             unsigned short srcw, unsigned short srch, short destx, short desty,
             unsigned short destw, unsigned short desth, VARectangle *cliprects,
             unsigned int number_cliprects, unsigned int flags),
            (dpy, surface, draw, srcx, srcy, srcw, srch, destx, desty, destw, desth, cliprects,
             number_cliprects, flags))
TARVIO_LAZY(LAZY_VA_DRM, VADisplay, vaGetDisplayDRM, (int fd), (fd))
TARVIO_LAZY(LAZY_VA_WAYLAND, VADisplay, vaGetDisplayWl, (struct wl_display * display), (display))
TARVIO_LAZY(LAZY_VA_WAYLAND, VAStatus, vaGetSurfaceBufferWl,
            (VADisplay dpy, VASurfaceID surface, unsigned int flags, struct wl_buffer **out_buffer),
            (dpy, surface, flags, out_buffer))

// libvdpau
TARVIO_LAZY(LAZY_VDPAU, VdpStatus, vdp_device_create_x11,
            (Display * display, int screen, VdpDevice *device,
             VdpGetProcAddress **get_proc_address),
            (display, screen, device, get_proc_address))

// libX11
TARVIO_LAZY(LAZY_X11, Display *, XOpenDisplay, (_Xconst char *name), (name))
TARVIO_LAZY(LAZY_X11, int, XCloseDisplay, (Display * dpy), (dpy))
TARVIO_LAZY(LAZY_X11, char *, XDisplayName, (_Xconst char *name), (name))
TARVIO_LAZY(LAZY_X11, Window, XCreateSimpleWindow,
            (Display * dpy, Window parent, int x, int y, unsigned int width, unsigned int height,
             unsigned int border_width, unsigned long border, unsigned long background),
            (dpy, parent, x, y, width, height, border_width, border, background))
TARVIO_LAZY(LAZY_X11, int, XDestroyWindow, (Display * dpy, Window w), (dpy, w))
TARVIO_LAZY(LAZY_X11, int, XMapWindow, (Display * dpy, Window w), (dpy, w))
TARVIO_LAZY(LAZY_X11, int, XUnmapWindow, (Display * dpy, Window w), (dpy, w))
TARVIO_LAZY(LAZY_X11, int, XResizeWindow,
            (Display * dpy, Window w, unsigned int width, unsigned int height),
            (dpy, w, width, height))
TARVIO_LAZY(LAZY_X11, int, XSync, (Display * dpy, Bool discard), (dpy, discard))

// libdrm
TARVIO_LAZY(LAZY_DRM, int, drmOpen, (const char *name, const char *busid), (name, busid))
TARVIO_LAZY(LAZY_DRM, drmVersionPtr, drmGetVersion, (int fd), (fd))
TARVIO_LAZY(LAZY_DRM, void, drmFreeVersion, (drmVersionPtr version), (version))
TARVIO_LAZY(LAZY_DRM, int, drmGetMagic, (int fd, drm_magic_t *magic), (fd, magic))
TARVIO_LAZY(LAZY_DRM, int, drmAuthMagic, (int fd, drm_magic_t magic), (fd, magic))
TARVIO_LAZY(LAZY_DRM, int, drmDropMaster, (int fd), (fd))
TARVIO_LAZY(LAZY_DRM, int, drmCommandWriteRead,
            (int fd, unsigned long drmCommandIndex, void *data, unsigned long size),
            (fd, drmCommandIndex, data, size))
