// SPDX-License-Identifier: MIT
#include "diagnose.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <va/va.h>
#include <va/va_backend.h>
#include <vdpau/vdpau_x11.h>

#include "tarvio.h"
#include "gpulib.h"
#include "tarvio_config.h"
#include "va_display.h"
#include "x_server_check.h"

namespace {

// Kernel drivers that drive a display but give no DRM device to decode on.
const char *const framebuffer_drivers[] = {"simple-framebuffer", "simpledrm", "efifb",
                                           "vesafb", "vga16fb", "offb"};

bool is_framebuffer_driver(const std::string &driver)
{
    for (const char *d : framebuffer_drivers)
        if (driver == d)
            return true;
    return false;
}

// The driver family a vendor's devices need, as a user searches for it.
std::string driver_family(uint16_t vendor)
{
    switch (vendor) {
    case 0x8086: return "i915 (xe on the newest Intel GPUs)";
    case 0x1002: return "amdgpu (radeon for boards older than GCN)";
    case 0x10de: return "nouveau, or nvidia from the nvidia-driver package (non-free)";
    default: return "a DRM driver for this device";
    }
}


std::string user_name(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    struct group gr, *found = nullptr;
    char buf[4096];
    if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

// Whether this process holds gid now.
bool in_group_now(gid_t gid)
{
    if (getegid() == gid)
        return true;
    int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups((size_t)n);
    n = getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether the group database gives the user gid at the next login; false
// when the user is not in the password database.
bool in_group_at_login(uid_t uid, gid_t gid)
{
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found)
        return false;
    int n = 64;
    std::vector<gid_t> groups;
    for (int tries = 0; tries < 4; tries++) {
        groups.resize((size_t)n);
        int want = n;
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &want) >= 0) {
            groups.resize((size_t)want);
            return std::find(groups.begin(), groups.end(), gid) != groups.end();
        }
        n = want > n ? want : n * 2;
    }
    return false;
}

const char *yes_no(bool b) { return b ? "yes" : "no"; }

Finding kernel_driver_check(const PciDeviceRecord &r)
{
    Finding f;
    f.id = "kernel-driver";
    f.seen = {{"driver", r.driver.empty() ? "none" : r.driver}};
    if (!r.driver.empty() && !is_framebuffer_driver(r.driver))
        return f;
    f.level = Finding::problem;
    f.seen.push_back({"needs", driver_family(r.base.vendor_id)});
    f.why = r.driver.empty()
                ? "no kernel driver is bound to the device, so there is no DRM device to decode on"
                : "only a framebuffer driver is bound, which shows a picture but gives no DRM "
                  "device to decode on";
    f.remedy = "find out why " + driver_family(r.base.vendor_id) +
               " did not take the device: sudo dmesg | grep -i drm; Debian's kernel "
               "(linux-image-amd64) ships the open drivers, and many GPUs also need firmware "
               "from non-free-firmware (firmware-misc-nonfree for Intel and NVIDIA, "
               "firmware-amd-graphics for AMD)";
    return f;
}

Finding render_node_check(const PciDeviceRecord &r)
{
    Finding f;
    f.id = "render-node";
    if (r.render_node.empty()) {
        f.level = Finding::problem;
        f.seen = {{"driver", r.driver}, {"render_node", "none"}};
        f.why = "the kernel shows no render node for the device: VA-API opens the render node "
                "to decode";
        f.remedy = "check that the driver is a DRM driver with render nodes (ls "
                   "/sys/bus/pci/devices/" +
                   r.address + "/drm) and that /dev/dri is populated (udev)";
        return f;
    }
    f.seen = {{"path", r.render_node}};
    struct stat st;
    if (stat(r.render_node.c_str(), &st) != 0) {
        const int err = errno;
        f.level = Finding::problem;
        f.seen.push_back({"error", strerror(err)});
        f.why = "the render node the kernel names cannot be found or looked at";
        f.remedy = "check /dev/dri (ls -l /dev/dri): in a container or chroot, pass the host's "
                   "/dev/dri in";
        return f;
    }
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    const std::string user = user_name(getuid());
    const std::string group = group_name(st.st_gid);
    f.seen.push_back({"owner", user_name(st.st_uid)});
    f.seen.push_back({"group", group});
    f.seen.push_back({"mode", mode});
    f.seen.push_back({"user", user});
    if (access(r.render_node.c_str(), R_OK | W_OK) == 0)
        return f;
    const bool now = in_group_now(st.st_gid);
    const bool at_login = in_group_at_login(getuid(), st.st_gid);
    f.seen.push_back({"in_group_now", yes_no(now)});
    f.seen.push_back({"in_group_at_login", yes_no(at_login)});
    f.level = Finding::problem;
    f.why = "this user cannot open the render node for reading and writing, which VA-API and "
            "the other video interfaces need to decode";
    if ((st.st_mode & 060) != 060)
        f.remedy = "the node's group cannot read and write it: check the udev rules that set "
                   "its mode (udevadm info " +
                   r.render_node + ")";
    else if (at_login && !now)
        f.remedy = "the user was added to group " + group +
                   " after this session started: log out and in again";
    else
        f.remedy = "sudo usermod -aG " + group + " " + user + ", then log out and in again";
    return f;
}

// The Debian package that ships a VA-API driver, by the driver's name.
std::string va_package(const std::string &driver)
{
    if (driver == "iHD")
        return "intel-media-va-driver";
    if (driver == "i965")
        return "i965-va-driver";
    if (driver == "radeonsi" || driver == "r600" || driver == "nouveau" || driver == "d3d12" ||
        driver == "virtio_gpu")
        return "mesa-va-drivers";
    if (driver == "nvidia")
        return "nvidia-vaapi-driver";
    return "va-driver-all";
}

// The VA-API driver packages Debian has for a vendor's hardware, where libva
// names no driver for the node.
std::string va_packages(const PciDeviceRecord &r)
{
    if (r.base.vendor_id == 0x8086)
        return "sudo apt install " + va_package("iHD") + " (Broadwell and newer) or " +
               va_package("i965") + " (older Intel GPUs)";
    if (r.base.vendor_id == 0x10de && r.driver == "nvidia")
        return "sudo apt install " + va_package("nvidia");
    if (r.base.vendor_id == 0x1002 || r.base.vendor_id == 0x10de)
        return "sudo apt install " + va_package("radeonsi");
    return "install the VA-API driver of the device's vendor (apt search va-driver)";
}

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "none" : out;
}

// What libva makes of a render node: the driver names it tries for it (its
// own answer, through the display's candidate hooks), and whether a
// display initialises there.
struct VaOnNode {
    bool opened = false;
    std::vector<std::string> candidates;
    VAStatus init = VA_STATUS_SUCCESS;
};

VaOnNode ask_libva(const std::string &node)
{
    VaOnNode v;
    int fd = -1;
    VADisplay dpy = va_open_drm_node(node.c_str(), &fd);
    if (!dpy)
        return v;
    v.opened = true;
    VADisplayContextP ctx = (VADisplayContextP)dpy;
    int n = 0;
    if (ctx->vaGetNumCandidates && ctx->vaGetDriverNameByIndex &&
        ctx->vaGetNumCandidates(ctx, &n) == VA_STATUS_SUCCESS) {
        for (int i = 0; i < n && i < 16; i++) {
            char *name = nullptr;
            if (ctx->vaGetDriverNameByIndex(ctx, &name, i) == VA_STATUS_SUCCESS && name)
                v.candidates.push_back(name);
            free(name);
        }
    }
    int major = 0, minor = 0;
    v.init = vaInitialize(dpy, &major, &minor);
    vaTerminate(dpy);
    close(fd);
    return v;
}

// The directories libva searches, as it reads them.
std::vector<std::string> va_search_path()
{
    const char *env = getenv("LIBVA_DRIVERS_PATH");
    std::string text = env && *env ? env : TARVIO_VA_DRIVERDIR;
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

// The directory holding NAME_drv_video.so, "" when none does.
std::string va_driver_file(const std::vector<std::string> &dirs, const std::string &name)
{
    for (const std::string &d : dirs) {
        const std::string file = d + "/" + name + "_drv_video.so";
        if (access(file.c_str(), R_OK) == 0)
            return file;
    }
    return "";
}

Finding va_driver_check(const PciDeviceRecord &r, bool vdpau_decodes)
{
    Finding f;
    f.id = "va-driver";
    const VaOnNode v = ask_libva(r.render_node);
    const std::vector<std::string> dirs = va_search_path();
    const char *forced = getenv("LIBVA_DRIVER_NAME");
    const std::string chosen = forced && *forced ? forced : "";
    f.seen.push_back({"candidates", joined(v.candidates)});
    std::string path;
    for (const std::string &d : dirs)
        path += (path.empty() ? "" : ":") + d;
    f.seen.push_back({"search_path", path});
    bool any_found = false;
    for (const std::string &c : v.candidates) {
        const std::string file = va_driver_file(dirs, c);
        any_found = any_found || !file.empty();
        f.seen.push_back({c, file.empty() ? "missing" : file});
    }
    const std::string chosen_file = chosen.empty() ? "" : va_driver_file(dirs, chosen);
    if (!chosen.empty())
        f.seen.push_back({"LIBVA_DRIVER_NAME", chosen + (chosen_file.empty() ? " (missing)" : "")});
    const bool for_other = !chosen.empty() && !v.candidates.empty() &&
                           std::find(v.candidates.begin(), v.candidates.end(), chosen) ==
                               v.candidates.end();
    f.seen.push_back({"vaInitialize", v.opened ? std::to_string(v.init) + " (" + vaErrorStr(v.init) + ")"
                                               : "no display on the node"});
    const std::string packages =
        v.candidates.empty() ? va_packages(r) : "sudo apt install " + va_package(v.candidates[0]);
    if (v.opened && v.init == VA_STATUS_SUCCESS) {
        if (!for_other)
            return f;
        f.level = Finding::warning;
        f.why = "LIBVA_DRIVER_NAME makes libva load " + chosen +
                ", which is not a driver libva would pick for this device: players decode "
                "through it only if it drives this hardware";
        f.remedy = "unset LIBVA_DRIVER_NAME (and remove it from the shell's and the session's "
                   "startup files), so that libva picks " +
                   joined(v.candidates);
        return f;
    }
    // VDPAU still decodes for the players that use it.
    f.level = vdpau_decodes ? Finding::warning : Finding::problem;
    if (!chosen.empty() && chosen_file.empty()) {
        f.why = "LIBVA_DRIVER_NAME names a VA-API driver that is not installed, so libva loads "
                "no driver";
        f.remedy = "unset LIBVA_DRIVER_NAME, or install " + va_package(chosen);
    } else if (for_other) {
        f.why = "LIBVA_DRIVER_NAME names a VA-API driver for other hardware, which does not "
                "start on this device";
        f.remedy = "unset LIBVA_DRIVER_NAME, so that libva picks " + joined(v.candidates);
    } else if (!v.candidates.empty() && !any_found && chosen.empty()) {
        f.why = "none of the VA-API drivers libva tries for this device is installed";
        f.remedy = packages;
    } else {
        f.why = "the VA-API driver did not initialise on the render node";
        f.remedy = packages + " (again), and run with LIBVA_MESSAGING_LEVEL=2 to see libva's "
                              "own messages";
    }
    return f;
}

void ask_decoders(const PciDeviceRecord &r, DeviceDiagnosis *d)
{
    tarvio_decoder *list = nullptr;
    size_t count = 0;
    d->code = tarvio_decoders(r.address.c_str(), &list, &count);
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

Finding decoding_check(const PciDeviceRecord &r, const DeviceDiagnosis &d)
{
    Finding f;
    f.id = "decoding";
    for (const auto &e : d.decodes) {
        std::string codecs;
        for (const std::string &c : e.second)
            codecs += (codecs.empty() ? "" : ", ") + c;
        f.seen.push_back({e.first, codecs});
    }
    if (!d.decodes.empty())
        return f;
    f.level = Finding::problem;
    f.seen.push_back({"answer", d.code ? d.code_text : "no decoding profile"});
    f.why = "neither VA-API nor VDPAU offers a decoding profile for this device, so players "
            "decode on the CPU";
    f.remedy = va_packages(r);
    return f;
}

// The number of a render node ("/dev/dri/renderD129" -> 129), -1 for none.
long node_number(const std::string &node)
{
    const size_t at = node.find("renderD");
    if (at == std::string::npos)
        return -1;
    const std::string digits = node.substr(at + 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return strtol(digits.c_str(), nullptr, 10);
}

std::vector<std::string> va_codecs(const DeviceDiagnosis &d)
{
    for (const auto &e : d.decodes)
        if (e.first == "VA-API")
            return e.second;
    return {};
}

// With several render nodes, players that use VA-API open the
// lowest-numbered one unless told otherwise.
bool default_device_check(const std::vector<DeviceDiagnosis> &devices, Finding *f)
{
    const DeviceDiagnosis *first = nullptr;
    size_t with_nodes = 0;
    for (const DeviceDiagnosis &d : devices) {
        const long n = node_number(d.render_node);
        if (n < 0)
            continue;
        with_nodes++;
        if (!first || n < node_number(first->render_node))
            first = &d;
    }
    if (with_nodes < 2)
        return false;
    f->id = "default-device";
    const std::vector<std::string> base = va_codecs(*first);
    f->seen = {{"default_node", first->render_node},
               {"default_device", first->address},
               {"default_decodes", joined(base)}};
    const DeviceDiagnosis *better = nullptr;
    std::vector<std::string> more;
    for (const DeviceDiagnosis &d : devices) {
        if (&d == first || node_number(d.render_node) < 0)
            continue;
        std::vector<std::string> extra;
        for (const std::string &c : va_codecs(d))
            if (std::find(base.begin(), base.end(), c) == base.end())
                extra.push_back(c);
        f->seen.push_back({d.address, d.render_node + ": " + joined(va_codecs(d))});
        if (extra.size() > more.size()) {
            better = &d;
            more = extra;
        }
    }
    if (!better)
        return true;
    f->level = Finding::warning;
    f->why = "players that use VA-API open the lowest-numbered render node, " +
             first->render_node + ", unless told otherwise; " + better->address + " on " +
             better->render_node + " also decodes " + joined(more);
    f->remedy = "point the player at " + better->render_node + ": mpv --vaapi-device=" +
                better->render_node + "; ffmpeg -vaapi_device " + better->render_node +
                "; other players and frameworks have a device option or variable of their own "
                "(see their documentation)";
    return true;
}

bool set(const char *v) { return v && *v; }

// What VDPAU finds on an X display: whether the server lets this user in
// (asked first, with a time limit, since Xlib waits for ever on a server
// that never answers), the result of creating a device, and the driver
// module that answered.
struct VdpauOnX {
    bool lets_in = false;
    bool opened = false;
    VdpStatus create = VDP_STATUS_ERROR;
    std::string module;
};

const int x_answer_ms = 5000;

VdpauOnX ask_vdpau(const char *display)
{
    VdpauOnX v;
    v.lets_in = x_server_lets_in(display, x_answer_ms);
    if (!v.lets_in)
        return v;
    Display *conn = XOpenDisplay(display);
    if (!conn)
        return v;
    v.opened = true;
    VdpDevice device;
    VdpGetProcAddress *get_proc = nullptr;
    v.create = vdp_device_create_x11(conn, DefaultScreen(conn), &device, &get_proc);
    if (v.create == VDP_STATUS_OK && get_proc) {
        // A driver entry point lies in the module; get_proc itself may be
        // libvdpau's own.
        void *entry = nullptr;
        Dl_info info;
        if (get_proc(device, VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES, &entry) == VDP_STATUS_OK &&
            entry && dladdr(entry, &info) && info.dli_fname) {
            const char *base = strrchr(info.dli_fname, '/');
            v.module = base ? base + 1 : info.dli_fname;
        }
        void *destroy = nullptr;
        if (get_proc(device, VDP_FUNC_ID_DEVICE_DESTROY, &destroy) == VDP_STATUS_OK && destroy)
            ((VdpDeviceDestroy *)destroy)(device);
    }
    XCloseDisplay(conn);
    return v;
}

// VDPAU needs an X display; its module comes from VDPAU_DRIVER or the X
// server's answer. A machine whose devices decode through VA-API needs none
// of it, so nothing here is more than a warning.
Finding vdpau_check(const DiagnoseHost &host, const std::vector<DeviceDiagnosis> &devices)
{
    Finding f;
    f.id = "vdpau";
    f.seen.push_back({"DISPLAY", set(host.display) ? host.display : "unset"});
    if (set(host.wayland_display))
        f.seen.push_back({"WAYLAND_DISPLAY", host.wayland_display});
    bool decodes = false;
    for (const DeviceDiagnosis &d : devices)
        for (const auto &e : d.decodes)
            if (e.first == "VDPAU")
                decodes = true;
    f.seen.push_back({"decodes", decodes ? "yes" : "no"});
    if (set(host.vdpau_driver)) {
        const std::string dir = set(host.vdpau_driver_path) ? host.vdpau_driver_path
                                                            : TARVIO_VDPAU_MODULEDIR;
        const std::string module = dir + "/libvdpau_" + host.vdpau_driver + ".so.1";
        const bool present = access(module.c_str(), R_OK) == 0;
        f.seen.push_back({"VDPAU_DRIVER", host.vdpau_driver});
        f.seen.push_back({"module", module + (present ? "" : " (missing)")});
        if (!present) {
            f.level = Finding::warning;
            f.why = "VDPAU_DRIVER names a module that is not installed, so VDPAU finds no driver";
            f.remedy = "unset VDPAU_DRIVER, or install the module (sudo apt install "
                       "vdpau-driver-all)";
            return f;
        }
    }
    if (!set(host.display)) {
        if (set(host.wayland_display)) {
            f.level = Finding::warning;
            f.why = "a Wayland session without an X display: VDPAU works only through X, so "
                    "players that use VDPAU cannot decode in hardware here";
            f.remedy = "use VA-API in the player, or run it under Xwayland (with DISPLAY set)";
        }
        return f;
    }
    const VdpauOnX v = ask_vdpau(host.display);
    f.seen.push_back({"x_server", v.lets_in ? "lets this user in" : "refuses or does not answer"});
    if (v.opened)
        f.seen.push_back({"device", v.create == VDP_STATUS_OK
                                        ? "created"
                                        : "not created (status " + std::to_string(v.create) + ")"});
    if (!v.module.empty())
        f.seen.push_back({"module", v.module});
    // Where VA-API decodes, VDPAU failing costs only the players that use it.
    bool va_decodes = false;
    for (const DeviceDiagnosis &d : devices)
        va_decodes = va_decodes || !va_codecs(d).empty();
    if (va_decodes || (v.opened && v.create == VDP_STATUS_OK))
        return f;
    f.level = Finding::warning;
    if (!v.lets_in) {
        f.why = std::string("the X display ") + host.display +
                " does not let this user in or does not answer, so VDPAU cannot start";
        f.remedy = "run the player in the desktop session, or check DISPLAY and XAUTHORITY "
                   "(xauth list)";
    } else {
        f.why = "VDPAU could not create a device on the X display";
        f.remedy = "install the VDPAU driver for the GPU (sudo apt install mesa-vdpau-drivers "
                   "for AMD and nouveau, or vdpau-driver-all), or set VDPAU_DRIVER to its name";
    }
    return f;
}

// What the NVIDIA VA driver needs beyond its own file: the proprietary
// driver's CUDA libraries, and for its direct backend the nvidia-drm module
// loaded with modeset=1 (it refuses to start otherwise).
Finding nvidia_va_check(const DiagnoseHost &host, const std::string &file, bool other_decodes)
{
    Finding f;
    f.id = "nvidia-va";
    f.seen.push_back({"va_driver", file});
    const std::string backend = host.nvd_backend && *host.nvd_backend ? host.nvd_backend : "";
    f.seen.push_back({"NVD_BACKEND", backend.empty() ? "unset" : backend});
    std::vector<std::string> missing;
    std::string remedy;
    if (backend != "egl") {
        std::string modeset = "unknown (nvidia_drm not loaded)";
        if (FILE *m = fopen(host.nvidia_modeset, "re")) {
            char line[16] = "";
            if (fgets(line, sizeof line, m))
                modeset = std::string(line, strcspn(line, "\n"));
            fclose(m);
        }
        f.seen.push_back({"nvidia_drm.modeset", modeset});
        if (modeset != "Y" && modeset != "1") {
            missing.push_back("nvidia_drm.modeset=1");
            remedy = "echo 'options nvidia-drm modeset=1' | sudo tee "
                     "/etc/modprobe.d/nvidia-drm-modeset.conf, sudo update-initramfs -u, then "
                     "reboot";
        }
    }
    std::vector<std::string> packages;
    for (const auto &lib : {std::make_pair("libcuda.so.1", "libcuda1"),
                            std::make_pair("libnvcuvid.so.1", "libnvcuvid1")}) {
        void *h = dlopen(lib.first, RTLD_LAZY | RTLD_LOCAL);
        f.seen.push_back({lib.first, h ? "loads" : "missing"});
        if (h)
            dlclose(h);
        else {
            missing.push_back(lib.first);
            packages.push_back(lib.second);
        }
    }
    if (missing.empty())
        return f;
    f.level = other_decodes ? Finding::warning : Finding::problem;
    f.why = "the NVIDIA VA-API driver is installed but cannot start without " + joined(missing);
    if (!packages.empty())
        remedy = "sudo apt install " + joined(packages) +
                 " (non-free, the version of the nvidia driver)" +
                 (remedy.empty() ? "" : "; " + remedy);
    f.remedy = remedy;
    return f;
}

// Codec families a hardware generation decodes, by the chip names the
// support database gives. The decoders of these generations are fixed-function
// blocks, so a family missing here points at the driver, not the hardware.
struct Expected {
    uint16_t vendor;
    const char *codec;
    std::vector<const char *> chips; // prefixes of the database's chip names
};

const std::vector<const char *> intel_vp9 = {
    "Kaby Lake",  "Amber Lake", "Coffee Lake", "CoffeeLake",  "Whiskey Lake", "WhiskeyLake",
    "Comet Lake", "CometLake",  "GeminiLake",  "Ice Lake",    "Elkhart Lake", "JasperLake",
    "Lakefield",  "Tiger Lake", "TigerLake",   "RocketLake",  "Alder Lake",   "AlderLake",
    "Raptor Lake", "DG1",       "DG2"};
const std::vector<const char *> intel_av1 = {"Tiger Lake", "TigerLake",   "RocketLake",
                                             "Alder Lake", "AlderLake",   "Raptor Lake",
                                             "DG1",        "DG2"};
const std::vector<const char *> amd_vp9 = {"Raven Ridge", "Picasso",   "Renoir",  "Lucienne",
                                           "Cezanne",     "Barcelo",   "Navi",    "Rembrandt",
                                           "VanGogh",     "Raphael",   "Phoenix", "Mendocino"};
const std::vector<const char *> amd_av1 = {"Navi 21", "Navi 22", "Navi22",    "Navi 23",
                                           "Navi 24", "Navi 31", "Navi 33",   "Rembrandt",
                                           "VanGogh", "Raphael", "Phoenix",   "Mendocino"};
const std::vector<const char *> nvidia_vp9 = {"GP102", "GP104", "GP106", "GP107", "GP108",
                                              "TU10",  "TU11",  "GA10",  "AD10"};
const std::vector<const char *> nvidia_av1 = {"GA102", "GA103", "GA104", "GA106", "GA107",
                                              "AD10"};

const Expected expected_codecs[] = {
    {0x8086, "VP9", intel_vp9}, {0x8086, "AV1", intel_av1}, {0x1002, "VP9", amd_vp9},
    {0x1002, "AV1", amd_av1},   {0x10de, "VP9", nvidia_vp9}, {0x10de, "AV1", nvidia_av1},
};

// The chip name (column 2) of a device's record in the support database,
// "" when it has none.
std::string database_chip(const DeviceDiagnosis &d)
{
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", d.vendor_id, d.device_id);
    const DbLookup l = gpulib_lookup(id);
    if (!l.found)
        return "";
    std::string chip = l.record.substr(0, l.record.find(','));
    chip.erase(std::remove(chip.begin(), chip.end(), '"'), chip.end());
    return chip;
}

// Decoding works, but not for a family the hardware generation decodes.
bool expected_codec_check(const DeviceDiagnosis &d, Finding *f)
{
    if (d.decodes.empty())
        return false;
    const std::string chip = database_chip(d);
    if (chip.empty())
        return false;
    std::vector<std::string> decoded, missing;
    for (const auto &e : d.decodes)
        for (const std::string &c : e.second)
            if (std::find(decoded.begin(), decoded.end(), c) == decoded.end())
                decoded.push_back(c);
    for (const Expected &x : expected_codecs) {
        if (x.vendor != d.vendor_id)
            continue;
        const bool of_chip = std::any_of(x.chips.begin(), x.chips.end(), [&](const char *p) {
            return chip.compare(0, strlen(p), p) == 0;
        });
        if (of_chip && std::find(decoded.begin(), decoded.end(), x.codec) == decoded.end())
            missing.push_back(x.codec);
    }
    f->id = "expected-codec";
    f->seen = {{"chip", chip}, {"decodes", joined(decoded)}, {"missing", joined(missing)}};
    if (missing.empty())
        return true;
    f->level = Finding::warning;
    f->why = chip + " hardware decodes " + joined(missing) +
             ", but no video interface offers it here, so players decode it on the CPU";
    switch (d.vendor_id) {
    case 0x8086:
        f->remedy = "use the iHD driver (sudo apt install intel-media-va-driver; i965 lacks the "
                    "newer codecs), in a version that knows this generation";
        break;
    case 0x10de:
        f->remedy = d.driver == "nvidia"
                        ? "sudo apt install nvidia-vaapi-driver, with an nvidia driver that "
                          "knows this generation"
                        : "nouveau does not decode on this generation: the proprietary nvidia "
                          "driver (non-free) with nvidia-vaapi-driver does";
        break;
    default:
        f->remedy = "sudo apt install mesa-va-drivers, in a Mesa version that knows this "
                    "generation";
        break;
    }
    return true;
}

} // namespace

bool Diagnosis::any_problem() const
{
    auto has = [](const std::vector<Finding> &fs) {
        return std::any_of(fs.begin(), fs.end(),
                           [](const Finding &f) { return f.level == Finding::problem; });
    };
    if (has(machine))
        return true;
    return std::any_of(devices.begin(), devices.end(),
                       [&](const DeviceDiagnosis &d) { return has(d.findings); });
}

const char *finding_level_name(Finding::Level level)
{
    switch (level) {
    case Finding::ok: return "ok";
    case Finding::warning: return "warning";
    case Finding::problem: return "problem";
    }
    return "unknown";
}

DiagnoseHost diagnose_host_from_environment()
{
    DiagnoseHost h;
    h.snap = getenv("SNAP");
    h.snap_name = getenv("SNAP_NAME");
    h.display = getenv("DISPLAY");
    h.wayland_display = getenv("WAYLAND_DISPLAY");
    h.vdpau_driver = getenv("VDPAU_DRIVER");
    h.vdpau_driver_path = getenv("VDPAU_DRIVER_PATH");
    h.nvd_backend = getenv("NVD_BACKEND");
    return h;
}

Diagnosis diagnose(const std::vector<PciDeviceRecord> &devices, const DiagnoseHost &host)
{
    Diagnosis out;
    if (devices.empty()) {
        Finding f;
        f.id = "display-controller";
        f.level = Finding::problem;
        f.seen = {{"display_controllers", "0"}};
        f.why = "no display controller (PCI class 03) is visible, so there is nothing to decode on";
        f.remedy = "check that the GPU is present and enabled (lspci -nn; the firmware's "
                   "settings), and in a virtual machine or container that it is passed through";
        out.machine.push_back(f);
    }
    struct stat st;
    if (stat(host.flatpak_info, &st) == 0) {
        Finding f;
        f.id = "sandbox";
        f.level = Finding::warning;
        f.seen = {{"sandbox", "Flatpak"}, {"marker", host.flatpak_info}};
        f.why = "inside a Flatpak the video drivers that count are the runtime's, not the host's";
        f.remedy = "check the application's runtime and its GL extensions (flatpak info "
                   "--show-runtime APP; flatpak list --runtime), not the host's packages";
        out.machine.push_back(f);
    } else if (host.snap && *host.snap) {
        Finding f;
        f.id = "sandbox";
        f.level = Finding::warning;
        f.seen = {{"sandbox", "Snap"}, {"snap", host.snap_name ? host.snap_name : host.snap}};
        f.why = "inside a Snap the video drivers that count are the snap's and its content "
                "snaps', not the host's";
        f.remedy = "check the snap's connections (snap connections SNAP) and the drivers it "
                   "ships, not the host's packages";
        out.machine.push_back(f);
    }
    for (const PciDeviceRecord &r : devices) {
        DeviceDiagnosis d;
        d.address = r.address;
        d.driver = r.driver;
        d.render_node = r.render_node;
        d.vendor_id = r.base.vendor_id;
        d.device_id = r.base.device_id;
        Finding driver = kernel_driver_check(r);
        const bool bound = driver.level == Finding::ok;
        d.findings.push_back(driver);
        if (bound) {
            Finding node = render_node_check(r);
            const bool usable = node.level == Finding::ok;
            d.findings.push_back(node);
            ask_decoders(r, &d);
            // A device that cannot decode for a cause found above needs no
            // second finding saying so.
            if (usable) {
                const bool vdpau = std::any_of(d.decodes.begin(), d.decodes.end(),
                                               [](const auto &e) { return e.first == "VDPAU"; });
                Finding va = va_driver_check(r, vdpau);
                const bool va_ok = va.level == Finding::ok;
                // The NVIDIA VA driver's own needs, once its file is there:
                // they explain a VA start that failed.
                const std::string nvidia_file =
                    r.driver == "nvidia" ? va_driver_file(va_search_path(), "nvidia") : "";
                if (!nvidia_file.empty()) {
                    Finding nv = nvidia_va_check(host, nvidia_file, !d.decodes.empty());
                    if (!va_ok && nv.level != Finding::ok)
                        va.remedy = "see nvidia-va: " + nv.remedy;
                    d.findings.push_back(va);
                    d.findings.push_back(nv);
                } else {
                    d.findings.push_back(va);
                }
                if (va_ok || !d.decodes.empty())
                    d.findings.push_back(decoding_check(r, d));
                Finding expected;
                if (expected_codec_check(d, &expected))
                    d.findings.push_back(expected);
            }
        }
        out.devices.push_back(d);
    }
    Finding several;
    if (default_device_check(out.devices, &several))
        out.machine.push_back(several);
    if (!out.devices.empty())
        out.machine.push_back(vdpau_check(host, out.devices));
    return out;
}

void print_diagnosis(const Diagnosis &d)
{
    printf("Hardware decoding:\n");
    for (const DeviceDiagnosis &dev : d.devices) {
        printf("  %s (%s): ", dev.address.c_str(), dev.driver.empty() ? "no driver" : dev.driver.c_str());
        if (dev.decodes.empty()) {
            printf("none\n");
            continue;
        }
        std::string verdict;
        for (const auto &e : dev.decodes) {
            std::string codecs;
            for (const std::string &c : e.second)
                codecs += (codecs.empty() ? "" : ", ") + c;
            verdict += (verdict.empty() ? "" : "; ") + e.first + " decodes " + codecs;
        }
        printf("%s\n", verdict.c_str());
    }
    if (d.devices.empty())
        printf("  no display controller\n");
    auto show = [](const Finding &f, const std::string &where) {
        if (f.level == Finding::ok)
            return;
        printf("%s %s %s: %s\n", finding_level_name(f.level), f.id.c_str(), where.c_str(),
               f.why.c_str());
        std::string seen;
        for (const auto &kv : f.seen)
            seen += (seen.empty() ? "" : ", ") + kv.first + " " + kv.second;
        printf("  seen: %s\n", seen.c_str());
        printf("  remedy: %s\n", f.remedy.c_str());
    };
    for (const Finding &f : d.machine)
        show(f, "machine");
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            show(f, dev.address);
}
