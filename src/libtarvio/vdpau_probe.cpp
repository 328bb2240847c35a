// SPDX-License-Identifier: MIT
#include "libtarvio/vdpau_probe.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>
#include <vdpau/vdpau_x11.h>

#include "libtarvio/tarvio_profiles.h"
#include "libtarvio/x_server_check.h"

std::string VdpauModuleRule::file() const
{
    return name.empty() ? "" : dir + "/libvdpau_" + name + ".so.1";
}

VdpauModuleRule vdpau_module_rule(bool secure, const char *driver, const char *driver_path,
                                  const char *moduledir)
{
    VdpauModuleRule r;
    r.dir = moduledir;
    // libvdpau reads both with secure_getenv in every version.
    r.variables_ignored = variables_ignored(secure, true, {driver, driver_path});
    driver = seen_by_library(secure, true, driver);
    driver_path = seen_by_library(secure, true, driver_path);
    if (driver && *driver && !strchr(driver, '/'))
        r.name = driver;
    if (driver_path && *driver_path)
        r.dir = driver_path;
    return r;
}

bool vdpau_module_present(const VdpauModuleRule &rule)
{
    if (!rule.name.empty())
        return access(rule.file().c_str(), F_OK) == 0;
    DIR *d = opendir(rule.dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "libvdpau_", 9) == 0 && strncmp(e->d_name, "libvdpau_trace", 14) != 0)
            any = true;
    closedir(d);
    return any;
}

VdpauProbe vdpau_probe(const char *display, bool decoders)
{
    VdpauProbe v;
    v.lets_in = x_server_lets_in(display, vdpau_x_answer_ms);
    if (!v.lets_in)
        return v;
    Display *conn = XOpenDisplay(display);
    if (!conn)
        return v;
    v.opened = true;
    VdpDevice device = 0;
    VdpGetProcAddress *get_proc = nullptr;
    v.create = vdp_device_create_x11(conn, DefaultScreen(conn), &device, &get_proc);
    if (v.create != VDP_STATUS_OK || !get_proc) {
        XCloseDisplay(conn);
        return v;
    }
    VdpDecoderQueryCapabilities *query = nullptr;
    VdpDeviceDestroy *destroy = nullptr;
    if (get_proc(device, VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES, (void **)&query) != VDP_STATUS_OK)
        query = nullptr;
    v.queries = query != nullptr;
    if (get_proc(device, VDP_FUNC_ID_DEVICE_DESTROY, (void **)&destroy) != VDP_STATUS_OK)
        destroy = nullptr;
    // A driver entry point lies in the module; get_proc itself may be
    // libvdpau's own.
    Dl_info info;
    if (query && dladdr((void *)query, &info) && info.dli_fname) {
        const char *base = strrchr(info.dli_fname, '/');
        v.module = base ? base + 1 : info.dli_fname;
    }
    if (decoders) {
        VdpGetInformationString *information = nullptr;
        if (get_proc(device, VDP_FUNC_ID_GET_INFORMATION_STRING, (void **)&information) !=
            VDP_STATUS_OK)
            information = nullptr;
        const char *text = nullptr;
        if (information && information(&text) == VDP_STATUS_OK && text)
            v.info = text;
        for (size_t i = 0; query && i < tarvio_vdpau_profile_count; i++) {
            VdpBool supported = VDP_FALSE;
            uint32_t level = 0, macroblocks = 0, width = 0, height = 0;
            if (query(device, tarvio_vdpau_profiles[i].id, &supported, &level, &macroblocks,
                      &width, &height) == VDP_STATUS_OK &&
                supported)
                v.decodes.push_back({i, width, height});
        }
    }
    if (destroy)
        destroy(device);
    XCloseDisplay(conn);
    return v;
}
