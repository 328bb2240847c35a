// SPDX-License-Identifier: MIT
// The diagnosis's probes: every system call, library and driver the checks
// depend on is asked here, and nowhere in the rules.
#include "scan/roots.h"
#include "diagnose/input.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <va/va.h>
#include <va/va_backend.h>

#include "diagnose/accounts.h"
#include "diagnose/packages.h"
#include "queryinfo/gpulib.h"
#include "libtarvio/library_lock.h"
#include "libtarvio/tarvio.h"
#include "vainfo/va_display.h"

namespace {

bool set(const char *v) { return v && *v; }

std::string text_of(const char *v) { return v ? v : ""; }

RenderNodeFacts look_at_node(const std::string &node)
{
    RenderNodeFacts n;
    struct stat st;
    if (stat(node.c_str(), &st) != 0) {
        n.error = strerror(errno);
        return n;
    }
    n.mode = (unsigned)(st.st_mode & 07777);
    n.owner = user_name(st.st_uid);
    n.group = group_name(st.st_gid);
    n.user = user_name(getuid());
    n.accessible = access(node.c_str(), R_OK | W_OK) == 0;
    if (!n.accessible) {
        n.in_group_now = in_group_now(st.st_gid);
        n.in_group_at_login = in_group_at_login(getuid(), st.st_gid);
    }
    return n;
}

void ask_decoders(DeviceInput *d)
{
    d->decoders_asked = true;
    tarvio_decoder *list = nullptr;
    size_t count = 0;
    d->code = tarvio_decoders(d->address.c_str(), &list, &count);
    if (d->code != 0) {
        d->code_text = tarvio_strerror(d->code);
        return;
    }
    for (size_t i = 0; i < count; i++) {
        const tarvio_decoder *x = tarvio_decoder_at(list, i);
        const std::string api = tarvio_api_name(tarvio_decoder_api(x));
        const std::string codec = tarvio_codec_name(tarvio_decoder_codec(x));
        auto it = std::find_if(d->decodes.begin(), d->decodes.end(),
                               [&](const auto &e) { return e.first == api; });
        if (it == d->decodes.end()) {
            d->decodes.push_back({api, {}});
            it = d->decodes.end() - 1;
        }
        if (std::find(it->second.begin(), it->second.end(), codec) == it->second.end())
            it->second.push_back(codec);
    }
    tarvio_decoders_free(list);
}

// The directories a colon-separated list names, in order.
std::vector<std::string> directories_of(const std::string &text)
{
    std::vector<std::string> dirs;
    size_t at = 0;
    while (at <= text.size()) {
        size_t colon = text.find(':', at);
        if (colon == std::string::npos)
            colon = text.size();
        if (colon > at)
            dirs.push_back(text.substr(at, colon - at));
        at = colon + 1;
    }
    return dirs;
}

// The file holding NAME_drv_video.so on the search path, "" when none does.
std::string va_driver_file(const std::vector<std::string> &dirs, const std::string &name)
{
    for (const std::string &d : dirs) {
        const std::string file = d + "/" + name + "_drv_video.so";
        if (access(file.c_str(), R_OK) == 0)
            return file;
    }
    return "";
}

// libva's messages go to the facts instead of standard error.
void keep_message(void *facts, const char *message)
{
    std::string m = message ? message : "";
    while (!m.empty() && m.back() == '\n')
        m.pop_back();
    static_cast<LibvaFacts *>(facts)->messages.push_back(m);
}

// At most this many candidates, each a name of at most name_max bytes: the
// names become file names on libva's search path.
const unsigned max_candidates = 16;
const size_t name_max = 64;

void keep_candidate(LibvaFacts *v, const char *name)
{
    if (name && *name && strnlen(name, name_max + 1) <= name_max)
        v->candidates.push_back(name);
}

// The driver names libva tries for the display's node. libva 2.20 (VA-API
// 1.20) and later answer through vaGetDriverNames and leave the older pair
// unset. Headers older than that call its slot reserved[0], which libva
// fills from 1.20 on; it is read only when the library in use said through
// vaInitialize that it is that new, since before it the slot is reserved.
void ask_candidates(VADisplayContextP ctx, LibvaFacts *v)
{
    using GetDriverNames = VAStatus (*)(VADisplayContextP, char **, unsigned *);
    GetDriverNames get_names = nullptr;
#if VA_CHECK_VERSION(1, 20, 0)
    get_names = ctx->vaGetDriverNames;
#else
    static_assert(sizeof ctx->reserved[0] == sizeof get_names, "a reserved slot holds a pointer");
    if (v->va_major > 1 || (v->va_major == 1 && v->va_minor >= 20))
        memcpy(&get_names, &ctx->reserved[0], sizeof get_names);
#endif
    if (get_names) {
        char *names[max_candidates] = {};
        unsigned n = max_candidates;
        if (get_names(ctx, names, &n) == VA_STATUS_SUCCESS)
            for (unsigned i = 0; i < n && i < max_candidates; i++)
                keep_candidate(v, names[i]);
        for (char *name : names)
            free(name);
        return;
    }
    int n = 0;
    if (ctx->vaGetNumCandidates && ctx->vaGetDriverNameByIndex &&
        ctx->vaGetNumCandidates(ctx, &n) == VA_STATUS_SUCCESS) {
        for (int i = 0; i < n && i < (int)max_candidates; i++) {
            char *name = nullptr;
            if (ctx->vaGetDriverNameByIndex(ctx, &name, i) == VA_STATUS_SUCCESS)
                keep_candidate(v, name);
            free(name);
        }
    }
}

// What libva makes of the node. vaInitialize comes first: the version it
// gives (even when it fails) says how to ask for the candidates.
LibvaFacts ask_libva(const std::string &node)
{
    LibvaFacts v;
    int fd = -1;
    if (VADisplay dpy = va_open_drm_node(node.c_str(), &fd)) {
        v.opened = true;
        vaSetErrorCallback(dpy, keep_message, &v);
        vaSetInfoCallback(dpy, keep_message, &v);
        int major = 0, minor = 0;
        v.init = vaInitialize(dpy, &major, &minor);
        v.init_text = vaErrorStr(v.init);
        v.va_major = major;
        v.va_minor = minor;
        ask_candidates((VADisplayContextP)dpy, &v);
        vaTerminate(dpy);
        close(fd);
    }
    return v;
}

// Per driver name asked for, the file that holds it on the search path.
void find_files(LibvaFacts *v, const std::vector<std::string> &dirs,
                const std::vector<std::string> &also)
{
    std::vector<std::string> names = v->candidates;
    names.insert(names.end(), also.begin(), also.end());
    for (const std::string &name : names)
        if (std::none_of(v->files.begin(), v->files.end(),
                         [&](const auto &f) { return f.first == name; }))
            v->files.push_back({name, va_driver_file(dirs, name)});
}

NvidiaVaFacts ask_nvidia_needs(const DiagnoseHost &host)
{
    NvidiaVaFacts n;
    // The EGL backend needs no modeset.
    if (!(set(host.nvd_backend) && std::string(host.nvd_backend) == "egl")) {
        if (FILE *m = fopen(host.nvidia_modeset.c_str(), "re")) {
            char line[16] = "";
            if (fgets(line, sizeof line, m))
                n.modeset = std::string(line, strcspn(line, "\n"));
            fclose(m);
        }
    }
    for (const LibraryPackage &lib : nvidia_va_libraries) {
        void *h = dlopen(lib.library, RTLD_LAZY | RTLD_LOCAL);
        n.libraries.push_back({lib.library, h != nullptr});
        if (h)
            dlclose(h);
    }
    return n;
}

VdpauOnX ask_vdpau(const DiagnoseHost &host)
{
    VdpauOnX v;
    v.rule = vdpau_module_rule(host.secure, host.vdpau_driver, host.vdpau_driver_path,
                               host.vdpau_moduledir);
    if (!v.rule.name.empty())
        v.module_present = vdpau_module_present(v.rule);
    if ((v.rule.name.empty() || v.module_present) && set(host.display)) {
        // Xlib and the VDPAU drivers are shared with the per-device
        // interface, which asks them under this lock.
        LibraryLock lock;
        v.probe = lock.owned() ? vdpau_probe(host.display, false) : VdpauProbe();
    }
    return v;
}

} // namespace

LibvaVariableRule libva_variable_rule(bool secure, int va_major, int va_minor,
                                      const char *driver_name, const char *drivers_path,
                                      const char *driverdir)
{
    // libva 2.N gives VA-API 1.N; from 2.19 on it reads both variables with
    // secure_getenv, before with getenv (once the ids are the user's).
    LibvaVariableRule r;
    const bool reads_securely = va_major > 1 || (va_major == 1 && va_minor >= 19);
    r.variables_ignored = variables_ignored(secure, reads_securely, {driver_name, drivers_path});
    driver_name = seen_by_library(secure, reads_securely, driver_name);
    drivers_path = seen_by_library(secure, reads_securely, drivers_path);
    if (set(driver_name))
        r.name = driver_name;
    r.search_path = directories_of(set(drivers_path) ? drivers_path : driverdir);
    return r;
}

std::string LibvaFacts::file_of(const std::string &driver) const
{
    for (const auto &f : files)
        if (f.first == driver)
            return f.second;
    return "";
}

DiagnoseHost diagnose_host(const Roots &roots)
{
    DiagnoseHost h;
    h.flatpak_info = roots.in_root(".flatpak-info");
    h.nvidia_modeset = roots.in_sys("module/nvidia_drm/parameters/modeset");
    h.snap = roots.env("SNAP");
    h.snap_name = roots.env("SNAP_NAME");
    h.display = roots.env("DISPLAY");
    h.wayland_display = roots.env("WAYLAND_DISPLAY");
    h.vdpau_driver = roots.env("VDPAU_DRIVER");
    h.vdpau_driver_path = roots.env("VDPAU_DRIVER_PATH");
    h.libva_driver_name = roots.env("LIBVA_DRIVER_NAME");
    h.libva_drivers_path = roots.env("LIBVA_DRIVERS_PATH");
    h.nvd_backend = roots.env("NVD_BACKEND");
    h.secure = secure_execution();
    return h;
}

DiagnoseHost diagnose_host_from_environment()
{
    return diagnose_host(Roots());
}

DiagnoseInput gather_diagnose_input(const std::vector<PciDeviceRecord> &devices,
                                    const DiagnoseHost &host)
{
    DiagnoseInput in;
    struct stat st;
    if (stat(host.flatpak_info.c_str(), &st) == 0)
        in.flatpak_marker = host.flatpak_info;
    in.snap = text_of(host.snap);
    if (host.snap_name)
        in.snap_name = host.snap_name;
    in.display = text_of(host.display);
    in.wayland_display = text_of(host.wayland_display);
    in.vdpau_driver = text_of(host.vdpau_driver);
    in.vdpau_driver_path = text_of(host.vdpau_driver_path);
    in.libva_driver_name = text_of(host.libva_driver_name);
    in.libva_drivers_path = text_of(host.libva_drivers_path);
    in.nvd_backend = text_of(host.nvd_backend);
    // Until libva gives its version, the variables count as it read them
    // before 2.19.
    LibvaVariableRule rule = libva_variable_rule(host.secure, 0, 0, host.libva_driver_name,
                                                 host.libva_drivers_path, host.va_driverdir);
    in.va_search_path = rule.search_path;
    in.secure = host.secure;
    for (const PciDeviceRecord &r : devices) {
        DeviceInput d;
        d.address = r.address;
        d.driver = r.driver;
        d.render_node = r.render_node;
        d.vendor_id = r.base.vendor_id;
        d.device_id = r.base.device_id;
        if (!r.driver.empty() && !is_framebuffer_driver(r.driver)) {
            if (!r.render_node.empty())
                d.node = look_at_node(r.render_node);
            ask_decoders(&d);
            if (d.node && d.node->error.empty() && d.node->accessible) {
                d.va = ask_libva(r.render_node);
                if (d.va->va_major && in.libva_version.empty()) {
                    // One libva serves the whole process.
                    rule = libva_variable_rule(host.secure, d.va->va_major, d.va->va_minor,
                                               host.libva_driver_name, host.libva_drivers_path,
                                               host.va_driverdir);
                    in.va_search_path = rule.search_path;
                    in.libva_variables_ignored = rule.variables_ignored;
                    in.libva_version =
                        std::to_string(d.va->va_major) + "." + std::to_string(d.va->va_minor);
                }
                std::vector<std::string> also;
                if (!rule.name.empty())
                    also.push_back(rule.name);
                if (r.driver == "nvidia")
                    also.push_back("nvidia");
                find_files(&*d.va, in.va_search_path, also);
                if (r.driver == "nvidia" && !d.va->file_of("nvidia").empty())
                    d.nvidia = ask_nvidia_needs(host);
                if (!d.decodes.empty()) {
                    const DbLookup l = gpulib_lookup(gpulib_key(d.vendor_id, d.device_id));
                    if (l.found)
                        d.chip = gpulib_record_columns(l.record).at(0);
                }
            }
        }
        in.devices.push_back(std::move(d));
    }
    if (!in.devices.empty())
        in.vdpau = ask_vdpau(host);
    return in;
}
