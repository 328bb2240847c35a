// SPDX-License-Identifier: MIT
// Stand-ins for the Wayland client library (see lazy_libs.h). Apart from its
// functions, the tool uses five of its objects, the descriptions of the
// protocol interfaces it binds and creates: the tool keeps copies of them,
// filled when the library is opened. Only the core header is included here,
// since the protocol header declares those objects read-only.

#include "lazy_libs.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <wayland-client-core.h>

extern "C" {
TARVIO_HIDDEN struct wl_interface wl_compositor_interface;
TARVIO_HIDDEN struct wl_interface wl_registry_interface;
TARVIO_HIDDEN struct wl_interface wl_shell_interface;
TARVIO_HIDDEN struct wl_interface wl_shell_surface_interface;
TARVIO_HIDDEN struct wl_interface wl_surface_interface;
}

namespace {

[[noreturn]] void fail(const char *what, const char *detail)
{
    fflush(stdout);
    fprintf(stderr, "vestra-tarvio: %s: %s\n", what, detail);
    exit(1);
}

// The library's own description of interface `name` (wl_registry and so on).
const struct wl_interface *library_interface(const std::string &name)
{
    std::string sym = name + "_interface";
    auto *iface = (const struct wl_interface *)lazy_symbol(LAZY_WAYLAND, sym.c_str());
    return iface;
}

// More than any request of the core protocol has.
const int max_args = 20;

} // namespace

void lazy_wayland_opened()
{
    const struct {
        struct wl_interface *copy;
        const char *name;
    } copies[] = {
        {&wl_compositor_interface, "wl_compositor"},
        {&wl_registry_interface, "wl_registry"},
        {&wl_shell_interface, "wl_shell"},
        {&wl_shell_surface_interface, "wl_shell_surface"},
        {&wl_surface_interface, "wl_surface"},
    };
    for (const auto &c : copies)
        *c.copy = *library_interface(c.name);
}

TARVIO_LAZY(LAZY_WAYLAND, struct wl_display *, wl_display_connect, (const char *name), (name))
TARVIO_LAZY(LAZY_WAYLAND, void, wl_display_disconnect, (struct wl_display * display), (display))
TARVIO_LAZY(LAZY_WAYLAND, int, wl_display_dispatch, (struct wl_display * display), (display))
TARVIO_LAZY(LAZY_WAYLAND, int, wl_display_flush, (struct wl_display * display), (display))
TARVIO_LAZY(LAZY_WAYLAND, int, wl_display_get_fd, (struct wl_display * display), (display))
TARVIO_LAZY(LAZY_WAYLAND, int, wl_proxy_add_listener,
            (struct wl_proxy * proxy, void (**implementation)(void), void *data),
            (proxy, implementation, data))
TARVIO_LAZY(LAZY_WAYLAND, void, wl_proxy_destroy, (struct wl_proxy * proxy), (proxy))
TARVIO_LAZY(LAZY_WAYLAND, uint32_t, wl_proxy_get_version, (struct wl_proxy * proxy), (proxy))
TARVIO_LAZY(LAZY_WAYLAND, void, wl_proxy_set_user_data, (struct wl_proxy * proxy, void *user_data),
            (proxy, user_data))

// A request with its arguments in a variable list. The list cannot be handed
// on as it is, so it is read into an argument array by the request's
// signature (from the description of the proxy's interface) and sent with
// the array form of the call.
extern "C" TARVIO_HIDDEN struct wl_proxy *wl_proxy_marshal_flags(struct wl_proxy *proxy,
                                                                 uint32_t opcode,
                                                                 const struct wl_interface *interface,
                                                                 uint32_t version, uint32_t flags,
                                                                 ...)
{
    static decltype(&wl_proxy_marshal_array_flags) marshal;
    static decltype(&wl_proxy_get_class) get_class;
    if (!marshal) {
        marshal = (decltype(marshal))lazy_symbol(LAZY_WAYLAND, "wl_proxy_marshal_array_flags");
        get_class = (decltype(get_class))lazy_symbol(LAZY_WAYLAND, "wl_proxy_get_class");
    }
    const struct wl_interface *own = library_interface(get_class(proxy));
    if (opcode >= (uint32_t)own->method_count)
        fail("no such Wayland request", own->name);

    union wl_argument args[max_args] = {};
    int n = 0;
    va_list ap;
    va_start(ap, flags);
    for (const char *t = own->methods[opcode].signature; *t; t++) {
        if (*t == '?' || (*t >= '0' && *t <= '9'))
            continue; // nullable marker, version number
        if (n == max_args)
            fail("too many arguments in Wayland request", own->methods[opcode].name);
        switch (*t) {
        case 'i': args[n].i = va_arg(ap, int32_t); break;
        case 'u': args[n].u = va_arg(ap, uint32_t); break;
        case 'f': args[n].f = va_arg(ap, wl_fixed_t); break;
        case 's': args[n].s = va_arg(ap, const char *); break;
        case 'o':
        case 'n': args[n].o = va_arg(ap, struct wl_object *); break;
        case 'a': args[n].a = va_arg(ap, struct wl_array *); break;
        case 'h': args[n].h = va_arg(ap, int32_t); break;
        default:
            va_end(ap);
            fail("unknown argument type in Wayland request", own->methods[opcode].name);
        }
        n++;
    }
    va_end(ap);
    return marshal(proxy, opcode, interface, version, flags, args);
}
