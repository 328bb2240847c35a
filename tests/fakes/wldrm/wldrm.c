// SPDX-License-Identifier: MIT
/* Preloaded into the test compositor, weston on its headless back-end, which
 * has no GPU and so names no DRM device to its clients. This announces the
 * wl_drm global that a compositor on a GPU announces (through Mesa's EGL),
 * naming the render node given in TARVIO_WL_DRM_DEVICE. libva's Wayland
 * back-end asks that global for the device its display runs on, and from
 * libva 2.21 on gives no display without one. The client opens the node in
 * its own mount namespace, where the test lays it.
 *
 * Only what a client needs to find the device is answered: authentication
 * succeeds, and buffers, which nothing here shows, are refused. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <wayland-server.h>

/* The protocol's requests and events, as Mesa's wayland-drm.xml has them. */
enum { DRM_EVENT_DEVICE, DRM_EVENT_FORMAT, DRM_EVENT_AUTHENTICATED, DRM_EVENT_CAPABILITIES };
enum { DRM_ERROR_INVALID_NAME = 2 };

static const struct wl_interface *buffer_types[] = {
    &wl_buffer_interface, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};

static const struct wl_message drm_requests[] = {
    {"authenticate", "u", buffer_types + 1},
    {"create_buffer", "nuiiuu", buffer_types},
    {"create_planar_buffer", "nuiiuiiiiii", buffer_types},
    {"create_prime_buffer", "2nhiiuiiiiii", buffer_types},
};

static const struct wl_message drm_events[] = {
    {"device", "s", buffer_types + 1},
    {"format", "u", buffer_types + 1},
    {"authenticated", "", buffer_types + 1},
    {"capabilities", "2u", buffer_types + 1},
};

static const struct wl_interface drm_interface = {
    "wl_drm", 2, 4, drm_requests, 4, drm_events,
};

static void authenticate(struct wl_client *client, struct wl_resource *resource, uint32_t id)
{
    (void)client;
    (void)id;
    wl_resource_post_event(resource, DRM_EVENT_AUTHENTICATED);
}

static void refuse_buffer(struct wl_resource *resource)
{
    wl_resource_post_error(resource, DRM_ERROR_INVALID_NAME, "this compositor takes no buffers");
}

static void create_buffer(struct wl_client *client, struct wl_resource *resource, uint32_t id,
                          uint32_t name, int32_t width, int32_t height, uint32_t stride,
                          uint32_t format)
{
    (void)client, (void)id, (void)name, (void)width, (void)height, (void)stride, (void)format;
    refuse_buffer(resource);
}

static void create_planar_buffer(struct wl_client *client, struct wl_resource *resource,
                                 uint32_t id, uint32_t name, int32_t width, int32_t height,
                                 uint32_t format, int32_t offset0, int32_t stride0,
                                 int32_t offset1, int32_t stride1, int32_t offset2,
                                 int32_t stride2)
{
    (void)client, (void)id, (void)name, (void)width, (void)height, (void)format;
    (void)offset0, (void)stride0, (void)offset1, (void)stride1, (void)offset2, (void)stride2;
    refuse_buffer(resource);
}

static void create_prime_buffer(struct wl_client *client, struct wl_resource *resource,
                                uint32_t id, int32_t fd, int32_t width, int32_t height,
                                uint32_t format, int32_t offset0, int32_t stride0,
                                int32_t offset1, int32_t stride1, int32_t offset2,
                                int32_t stride2)
{
    (void)client, (void)id, (void)width, (void)height, (void)format;
    (void)offset0, (void)stride0, (void)offset1, (void)stride1, (void)offset2, (void)stride2;
    close(fd);
    refuse_buffer(resource);
}

static const struct {
    void (*authenticate)(struct wl_client *, struct wl_resource *, uint32_t);
    void (*create_buffer)(struct wl_client *, struct wl_resource *, uint32_t, uint32_t, int32_t,
                          int32_t, uint32_t, uint32_t);
    void (*create_planar_buffer)(struct wl_client *, struct wl_resource *, uint32_t, uint32_t,
                                 int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t);
    void (*create_prime_buffer)(struct wl_client *, struct wl_resource *, uint32_t, int32_t,
                                int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t);
} drm_implementation = {authenticate, create_buffer, create_planar_buffer, create_prime_buffer};

static void bind_drm(struct wl_client *client, void *data, uint32_t version, uint32_t id)
{
    struct wl_resource *resource = wl_resource_create(client, &drm_interface, (int)version, id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(resource, &drm_implementation, NULL, NULL);
    wl_resource_post_event(resource, DRM_EVENT_DEVICE, (const char *)data);
    if (version >= 2)
        wl_resource_post_event(resource, DRM_EVENT_CAPABILITIES, 0u);
}

/* The compositor makes its display here; the global joins it at once. */
struct wl_display *wl_display_create(void)
{
    struct wl_display *(*real)(void) = (struct wl_display * (*)(void)) dlsym(RTLD_NEXT, "wl_display_create");
    struct wl_display *display = real ? real() : NULL;
    const char *device = getenv("TARVIO_WL_DRM_DEVICE");
    if (display && device && *device)
        wl_global_create(display, &drm_interface, 2, (void *)device, bind_drm);
    return display;
}
