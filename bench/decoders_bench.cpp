// SPDX-License-Identifier: MIT
// libtarvio's per-device interface (tarvio.h) against its floor: the same
// libva and libvdpau calls made in a plain loop in the same process; for
// the decoding question (tarvio_decoders) or, with --encoders first, the
// encoding one (tarvio_encoders, whose floor is libva's calls alone).
//
// Run it on a simulated machine (tools/bench.sh does): fixture PCI devices
// with render nodes, the fake VA-API driver on them and the fake VDPAU
// driver under an X server. Each run is one process, since only a
// process's first question asks the drivers; it prints name=value pairs:
//
//   decoders_bench ORDER NODE...   the first question about every device
//                                  and a floor pass over the nodes, in the
//                                  ORDER library-first or floor-first (the
//                                  one that goes first also loads the
//                                  drivers and connects to the X server):
//                                  first_us, floor_us, records,
//                                  floor_records; then repeat_ns and
//                                  allocs_per_repeat (a cached answer about
//                                  every device, taken and freed)
//   decoders_bench [--encoders] ORDER NODE... | --marked N
//                                  as below, for the question chosen
//   decoders_bench --marked N      the first question, then N repeated ones
//                                  between two access() calls on the paths
//                                  /tarvio-repeat-begin and -end, for
//                                  counting their system calls with strace

#include <X11/Xlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <vdpau/vdpau_x11.h>

#include <string>
#include <vector>

#include "alloc_count.h"
#include "tarvio.h"
#include "libtarvio/tarvio_profiles.h"

namespace {

double now_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void swallow(void *, const char *) {}

// One encoding configuration made, read and destroyed the plain way, as
// the interface does; false when the driver refuses it.
bool floor_encoder(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint)
{
    VAConfigID config;
    if (vaCreateConfig(dpy, profile, entrypoint, nullptr, 0, &config) != VA_STATUS_SUCCESS)
        return false;
    VAConfigAttrib a[] = {{VAConfigAttribRTFormat, 0},
                          {VAConfigAttribRateControl, 0},
                          {VAConfigAttribMaxPictureWidth, 0},
                          {VAConfigAttribMaxPictureHeight, 0}};
    vaGetConfigAttributes(dpy, profile, entrypoint, a, 4);
    if (a[2].value == VA_ATTRIB_NOT_SUPPORTED || a[3].value == VA_ATTRIB_NOT_SUPPORTED) {
        std::vector<VASurfaceAttrib> attribs(vaMaxNumImageFormats(dpy) + 10);
        unsigned n = (unsigned)attribs.size();
        vaQuerySurfaceAttributes(dpy, config, attribs.data(), &n);
    }
    vaDestroyConfig(dpy, config);
    return true;
}

bool is_encoder(VAEntrypoint e)
{
    return e == VAEntrypointEncSlice || e == VAEntrypointEncSliceLP || e == VAEntrypointEncPicture;
}

// One node's decoding (or encoding) configurations, asked the plain way.
int floor_va(const char *node, bool encoders)
{
    int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int found = 0;
    VADisplay dpy = vaGetDisplayDRM(fd);
    if (dpy) {
        vaSetErrorCallback(dpy, swallow, nullptr);
        vaSetInfoCallback(dpy, swallow, nullptr);
        int major, minor;
        if (vaInitialize(dpy, &major, &minor) == VA_STATUS_SUCCESS) {
            vaQueryVendorString(dpy);
            std::vector<VAProfile> profiles(vaMaxNumProfiles(dpy));
            std::vector<VAEntrypoint> entrypoints(vaMaxNumEntrypoints(dpy));
            int np = 0;
            vaQueryConfigProfiles(dpy, profiles.data(), &np);
            for (int i = 0; i < np; i++) {
                int ne = 0;
                if (vaQueryConfigEntrypoints(dpy, profiles[i], entrypoints.data(), &ne) !=
                    VA_STATUS_SUCCESS)
                    continue;
                for (int j = 0; j < ne; j++) {
                    if (encoders && is_encoder(entrypoints[j])) {
                        found += floor_encoder(dpy, profiles[i], entrypoints[j]);
                        continue;
                    }
                    if (encoders || entrypoints[j] != VAEntrypointVLD)
                        continue;
                    std::vector<VASurfaceAttrib> attribs(vaMaxNumImageFormats(dpy) + 10);
                    VAConfigID config;
                    if (vaCreateConfig(dpy, profiles[i], VAEntrypointVLD, nullptr, 0, &config) !=
                        VA_STATUS_SUCCESS)
                        continue;
                    unsigned n = (unsigned)attribs.size();
                    vaQuerySurfaceAttributes(dpy, config, attribs.data(), &n);
                    vaDestroyConfig(dpy, config);
                    VAConfigAttrib rt = {VAConfigAttribRTFormat, 0};
                    vaGetConfigAttributes(dpy, profiles[i], VAEntrypointVLD, &rt, 1);
                    found++;
                }
            }
        }
        vaTerminate(dpy);
    }
    close(fd);
    return found;
}

// The X screen's VDPAU decoder profiles, asked the plain way.
int floor_vdpau()
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return 0;
    int found = 0;
    VdpDevice dev;
    VdpGetProcAddress *get_proc;
    if (vdp_device_create_x11(x, DefaultScreen(x), &dev, &get_proc) == VDP_STATUS_OK) {
        VdpDecoderQueryCapabilities *query;
        VdpDeviceDestroy *destroy;
        VdpGetInformationString *info;
        get_proc(dev, VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES, (void **)&query);
        get_proc(dev, VDP_FUNC_ID_DEVICE_DESTROY, (void **)&destroy);
        get_proc(dev, VDP_FUNC_ID_GET_INFORMATION_STRING, (void **)&info);
        const char *text;
        info(&text);
        for (size_t i = 0; i < tarvio_vdpau_profile_count; i++) {
            VdpBool ok;
            uint32_t level, mb, w, h;
            if (query(dev, tarvio_vdpau_profiles[i].id, &ok, &level, &mb, &w, &h) ==
                    VDP_STATUS_OK &&
                ok)
                found++;
        }
        destroy(dev);
    }
    XCloseDisplay(x);
    return found;
}

bool encoders = false;

int floor_pass(int nodes, char **node)
{
    int found = 0;
    for (int i = 0; i < nodes; i++)
        found += floor_va(node[i], encoders);
    return found + (encoders ? 0 : floor_vdpau());
}

int ask_all(size_t *count)
{
    if (encoders) {
        tarvio_encoder *list;
        int code = tarvio_encoders(nullptr, &list, count);
        if (code == 0)
            tarvio_encoders_free(list);
        return code;
    }
    tarvio_decoder *list;
    int code = tarvio_decoders(nullptr, &list, count);
    if (code == 0)
        tarvio_decoders_free(list);
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    size_t n = 0;
    if (argc > 1 && strcmp(argv[1], "--encoders") == 0) {
        encoders = true;
        argv[1] = argv[0];
        argc--;
        argv++;
    }
    if (argc == 3 && strcmp(argv[1], "--marked") == 0) {
        if (ask_all(&n) != 0)
            return 1;
        const long repeats = atol(argv[2]);
        access("/tarvio-repeat-begin", F_OK);
        for (long i = 0; i < repeats; i++)
            ask_all(&n);
        access("/tarvio-repeat-end", F_OK);
        return 0;
    }
    if (argc < 3 || (strcmp(argv[1], "library-first") != 0 && strcmp(argv[1], "floor-first") != 0)) {
        fprintf(stderr, "usage: %s [--encoders] library-first|floor-first NODE... | --marked N\n",
                argv[0]);
        return 2;
    }
    const bool library_first = strcmp(argv[1], "library-first") == 0;
    int code = 0, floor_records = 0;
    double library_us = 0, floor_us = 0;
    for (int turn = 0; turn < 2; turn++) {
        double t0 = now_us();
        if ((turn == 0) == library_first) {
            code = ask_all(&n);
            library_us = now_us() - t0;
        } else {
            floor_records = floor_pass(argc - 2, argv + 2);
            floor_us = now_us() - t0;
        }
    }
    if (code != 0) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], encoders ? "tarvio_encoders" : "tarvio_decoders",
                tarvio_strerror(code));
        return 1;
    }

    const int repeats = 200000;
    tarvio_bench::AllocCounts before = tarvio_bench::alloc_counts();
    double t3 = now_us();
    for (int i = 0; i < repeats; i++)
        ask_all(&n);
    double t4 = now_us();
    tarvio_bench::AllocCounts after = tarvio_bench::alloc_counts();
    printf("first_us=%.1f floor_us=%.1f records=%zu floor_records=%d repeat_ns=%.1f "
           "allocs_per_repeat=%.2f\n",
           library_us, floor_us, n, floor_records, (t4 - t3) * 1e3 / repeats,
           (double)(after.allocations - before.allocations) / repeats);
    return 0;
}
