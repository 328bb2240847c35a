// SPDX-License-Identifier: MIT
// The display, video-acceleration and DRM libraries are opened when the tool
// first calls into them, not when it starts: the device table and the
// database reports, which most runs are, never use them, and loading them
// (with the X and Wayland libraries they pull in) was most of the tool's
// start-up time. The tool defines each function it uses from them as a small
// stand-in that opens the library on first use and calls the real function.
#pragma once

#define TARVIO_HIDDEN __attribute__((visibility("hidden")))

enum LazyLib {
    LAZY_VA,
    LAZY_VA_X11,
    LAZY_VA_DRM,
    LAZY_VA_WAYLAND,
    LAZY_VDPAU,
    LAZY_X11,
    LAZY_WAYLAND,
    LAZY_DRM,
    LAZY_LIB_COUNT
};

// The address of function or object `name`, after opening `lib` if this is
// its first use. It is looked up as the dynamic linker would have bound it
// at start-up, so a preloaded library still stands in for the real one. A
// library or name that cannot be found ends the process with the dynamic
// linker's own message, as a missing library used to end it at start-up.
void *lazy_symbol(LazyLib lib, const char *name);

// Called once, when the Wayland client library has been opened: fills the
// tool's copies of the protocol's interface descriptions.
void lazy_wayland_opened();

// Defines `ret name params` to call the library's own function.
#define TARVIO_LAZY(lib, ret, name, params, args)                                                  \
    extern "C" TARVIO_HIDDEN ret name params                                                       \
    {                                                                                              \
        static decltype(&name) real;                                                               \
        if (!real)                                                                                 \
            real = (decltype(&name))lazy_symbol(lib, #name);                                       \
        return real args;                                                                          \
    }
