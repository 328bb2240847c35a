// SPDX-License-Identifier: MIT
// The diagnosis's rules over hand-built inputs: each check's ok, warning and
// problem paths, in-process, with no driver, device or environment involved.

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diagnose/rules.h"

namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;

// An Intel board on i915 whose render node this user opens, where libva
// starts iHD and VA-API decodes H.264 and HEVC.
DeviceInput intel()
{
    // Most cases below start from this healthy board and break one thing. The libva status is left
    // at its default, which the va-driver case expects to see printed as 0.
    DeviceInput d;
    d.address = "0000:00:02.0";
    d.driver = "i915";
    d.render_node = "/dev/dri/renderD128";
    d.vendor_id = 0x8086;
    d.device_id = 0x5912;
    RenderNodeFacts n;
    n.owner = "root";
    n.group = "render";
    n.user = "alice";
    // Octal, as the finding prints it: "0660". The group write bit is set, so a user who cannot
    // open the node is told to join the group.
    n.mode = 0660;
    // Access is a fact of its own, not worked out from the mode, owner and group above, so a case
    // that takes access away must clear it here.
    n.accessible = true;
    d.node = n;
    d.decoders_asked = true;
    // One entry per interface with its codecs. Findings join the names, here to "H.264, HEVC".
    d.decodes = {{"VA-API", {"H.264", "HEVC"}}};
    LibvaFacts va;
    va.opened = true;
    // The order is part of the expected results: findings print "iHD, i965", and the remedy for
    // missing drivers names the package of the first, intel-media-va-driver.
    va.candidates = {"iHD", "i965"};
    va.init_text = "success";
    // An empty path stands for a driver file that was not found and prints as "missing". One
    // candidate with a file is enough for the check to pass.
    va.files = {{"iHD", "/usr/lib/dri/iHD_drv_video.so"}, {"i965", ""}};
    d.va = va;
    return d;
}

// The proprietary NVIDIA driver with the NVIDIA VA driver installed, which
// does not start.
DeviceInput nvidia()
{
    // The address, render node and its access facts stay those of the Intel board, so the checks
    // before the VA driver still pass.
    DeviceInput d = intel();
    d.driver = "nvidia";
    d.vendor_id = 0x10de;
    d.device_id = 0x2204;
    // A VA driver that does not start decodes nothing. A case where VDPAU decodes instead fills
    // this list again, which turns the problem into a warning.
    d.decodes.clear();
    d.va->candidates = {"nvidia"};
    d.va->init = 1;
    d.va->init_text = "operation failed";
    d.va->files = {{"nvidia", "/usr/lib/dri/nvidia_drv_video.so"}};
    NvidiaVaFacts n;
    // The kernel shows a boolean module parameter as "Y" or "N". An unset value means something
    // else here: nvidia_drm is not loaded at all.
    n.modeset = "N";
    // The flag tells whether the library loads: false prints as "missing" and true as "loads".
    // With one of each, the finding has to name libcuda alone in its remedy.
    n.libraries = {{"libcuda.so.1", false}, {"libnvcuvid.so.1", true}};
    d.nvidia = n;
    return d;
}

DiagnoseInput machine(std::vector<DeviceInput> devices)
{
    // Everything outside the devices works: no sandbox, an X display and a VDPAU device. A verdict
    // worse than ok therefore comes from what a case changes.
    DiagnoseInput in;
    in.devices = std::move(devices);
    in.va_search_path = {"/usr/lib/dri"};
    in.display = ":0";
    VdpauOnX v;
    // No variable is set, so the rule names no module file and the finding shows the module that
    // the probe saw loaded.
    v.rule = vdpau_module_rule(false, nullptr, nullptr, "/usr/lib/vdpau");
    VdpauProbe p;
    p.lets_in = p.opened = true;
    p.create = VDP_STATUS_OK;
    p.module = "libvdpau_va_gl.so.1";
    v.probe = p;
    in.vdpau = v;
    return in;
}

// Seen values are compared whole, so this text must match the rules' wording letter for letter,
// with the leading space that parts it from the variable's value.
const std::string libva_ignored = " (ignored in this process: it runs set-user-ID or "
                                  "set-group-ID, and libva then reads neither variable)";

// A set-user-ID process whose libva (VA-API 1.22) reads its variables with
// secure_getenv, the variables set as given ("" for unset).
void libva_ignoring(DiagnoseInput &in, const char *name, const char *path)
{
    // The flag is set by hand next to the version it would follow from. How the flag is derived is
    // tested separately, in LibvaVariableRule.
    in.secure = true;
    in.libva_driver_name = name;
    in.libva_drivers_path = path;
    in.libva_version = "1.22";
    in.libva_variables_ignored = true;
}

// The machine's findings are searched before the devices', and the first match wins, so with two
// boards a per-device id gives the first board's finding. The pointer leads into d and is valid no
// longer than d is; null means no such finding.
const Finding *find(const Diagnosis &d, const std::string &id)
{
    for (const Finding &f : d.machine)
        if (f.id == id)
            return &f;
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            if (f.id == id)
                return &f;
    return nullptr;
}

TEST(DiagnoseRules, EachCheckFromItsInput)
{
    // A case lists just the seen values it cares about. The loop at the end looks them up by key,
    // so a finding may hold more of them, in another order.
    const struct Case {
        const char *what;
        std::function<void(DiagnoseInput &)> setup; // on a machine of one decoding Intel board
        const char *id;
        Finding::Level level;
        Seen seen;
        const char *remedy;      // a part of it; "" for an ok finding
        Finding::Level verdict;  // of the whole diagnosis
    } cases[] = {
        {"a board that decodes", [](DiagnoseInput &) {}, "decoding", Finding::ok,
         {{"VA-API", "H.264, HEVC"}}, "", Finding::ok},
        {"the VA driver found on the search path", [](DiagnoseInput &) {}, "va-driver",
         Finding::ok,
         {{"candidates", "iHD, i965"},
          {"search_path", "/usr/lib/dri"},
          {"iHD", "/usr/lib/dri/iHD_drv_video.so"},
          {"i965", "missing"},
          {"vaInitialize", "0 (success)"}},
         "", Finding::ok},
        {"no kernel driver",
         [](DiagnoseInput &in) {
             // With nothing but an address the vendor is unknown, so the finding can name no
             // particular driver and asks for "a DRM driver for this device".
             DeviceInput bare;
             bare.address = in.devices[0].address;
             in.devices[0] = bare;
         },
         "kernel-driver", Finding::problem,
         {{"driver", "none"}, {"needs", "a DRM driver for this device"}}, "firmware-misc-nonfree",
         Finding::problem},
        {"an Intel board without a kernel driver",
         [](DiagnoseInput &in) {
             // The vendor id is still Intel's, which is how the finding can name i915 although no
             // driver is bound. The node goes too, as there is no driver to make one.
             in.devices[0].driver = "";
             in.devices[0].node.reset();
         },
         "kernel-driver", Finding::problem,
         {{"driver", "none"}, {"needs", "i915 (xe on the newest Intel GPUs)"}},
         "find out why i915", Finding::problem},
        {"an AMD board on a framebuffer driver",
         [](DiagnoseInput &in) {
             // A driver is bound and the render node is still there, yet the check fails:
             // simpledrm counts as a framebuffer driver, and AMD's vendor id selects amdgpu as the
             // one needed.
             in.devices[0].driver = "simpledrm";
             in.devices[0].vendor_id = 0x1002;
         },
         "kernel-driver", Finding::problem,
         {{"driver", "simpledrm"}, {"needs", "amdgpu (radeon for boards older than GCN)"}},
         "dmesg", Finding::problem},
        {"no render node",
         [](DiagnoseInput &in) {
             // The driver stays bound, so the kernel-driver check passes and render-node is the
             // one to fail. The remedy builds its sysfs path from the device's address.
             in.devices[0].render_node = "";
             in.devices[0].node.reset();
         },
         "render-node", Finding::problem, {{"driver", "i915"}, {"render_node", "none"}},
         "/sys/bus/pci/devices/0000:00:02.0/drm", Finding::problem},
        {"a render node that cannot be looked at",
         [](DiagnoseInput &in) { in.devices[0].node->error = "No such file or directory"; },
         "render-node", Finding::problem,
         {{"path", "/dev/dri/renderD128"}, {"error", "No such file or directory"}},
         "pass the host's /dev/dri in", Finding::problem},
        {"a render node of a group the user is not in",
         [](DiagnoseInput &in) { in.devices[0].node->accessible = false; }, "render-node",
         Finding::problem,
         {{"owner", "root"},
          {"group", "render"},
          {"mode", "0660"},
          {"user", "alice"},
          {"in_group_now", "no"},
          {"in_group_at_login", "no"}},
         "sudo usermod -aG render alice, then log out and in again", Finding::problem},
        {"a user added to the node's group since logging in",
         [](DiagnoseInput &in) {
             // The two group answers differ: the running process lacks the group, but the other
             // lookup finds the user in it. Joining again would not help, so the remedy tells of
             // the session's age instead.
             in.devices[0].node->accessible = false;
             in.devices[0].node->in_group_at_login = true;
         },
         "render-node", Finding::problem, {{"in_group_now", "no"}, {"in_group_at_login", "yes"}},
         "added to group render after this session started", Finding::problem},
        {"a render node its group cannot write",
         [](DiagnoseInput &in) {
             // Mode 0640 lacks the group write bit: 0660 & 0020 is 0020, while 0640 & 0020 is 0.
             // Group membership cannot give access then, so the remedy turns to udev, which sets
             // the node's mode.
             in.devices[0].node->accessible = false;
             in.devices[0].node->mode = 0640;
         },
         "render-node", Finding::problem, {{"mode", "0640"}}, "udevadm info /dev/dri/renderD128",
         Finding::problem},
        {"no VA driver installed for the device",
         [](DiagnoseInput &in) {
             // Both candidate files are missing, and decodes is emptied as well, because a board
             // that still decodes some other way would get a warning and not a problem.
             in.devices[0].va->init = -1;
             in.devices[0].va->files = {{"iHD", ""}, {"i965", ""}};
             in.devices[0].decodes.clear();
         },
         "va-driver", Finding::problem, {{"iHD", "missing"}, {"i965", "missing"}},
         "sudo apt install intel-media-va-driver", Finding::problem},
        {"libva names no driver for an Intel node",
         [](DiagnoseInput &in) {
             // The status is left at 0, yet the finding must not print it as success: without an
             // opened display it says "no display on the node". With no candidate to look for, the
             // remedy covers both Intel packages.
             in.devices[0].va->opened = false;
             in.devices[0].va->candidates.clear();
             in.devices[0].decodes.clear();
         },
         "va-driver", Finding::problem, {{"candidates", "none"}, {"vaInitialize", "no display on the node"}},
         "sudo apt install intel-media-va-driver (Broadwell and newer) or i965-va-driver (older "
         "Intel GPUs) (again)",
         Finding::problem},
        {"a VA driver that does not start, with VDPAU decoding",
         [](DiagnoseInput &in) {
             // The driver file exists but fails to start. As VDPAU still decodes H.264, the level
             // is a warning; with an empty decodes list it would be a problem.
             in.devices[0].va->init = 1;
             in.devices[0].va->init_text = "operation failed";
             in.devices[0].decodes = {{"VDPAU", {"H.264"}}};
         },
         "va-driver", Finding::warning, {{"vaInitialize", "1 (operation failed)"}},
         "LIBVA_MESSAGING_LEVEL=2", Finding::warning},
        {"LIBVA_DRIVER_NAME names a driver that is not installed",
         [](DiagnoseInput &in) {
             // The name in the variable joins the files list beside the candidates, with an empty
             // path because it is not installed. The iHD file is present all the same, so the
             // remedy is to unset the variable and not to install the Intel driver.
             in.libva_driver_name = "iHDx";
             in.devices[0].va->files.push_back({"iHDx", ""});
             in.devices[0].va->init = -1;
             in.devices[0].decodes.clear();
         },
         "va-driver", Finding::problem, {{"LIBVA_DRIVER_NAME", "iHDx (missing)"}},
         "unset LIBVA_DRIVER_NAME, or install va-driver-all", Finding::problem},
        {"LIBVA_DRIVER_NAME names another vendor's driver that starts",
         [](DiagnoseInput &in) {
             // This file exists and the status stays 0, so decoding goes on working and the
             // finding is a warning about the choice of driver.
             in.libva_driver_name = "radeonsi";
             in.devices[0].va->files.push_back({"radeonsi", "/usr/lib/dri/radeonsi_drv_video.so"});
         },
         "va-driver", Finding::warning, {{"LIBVA_DRIVER_NAME", "radeonsi"}},
         "so that libva picks iHD, i965", Finding::warning},
        {"LIBVA_DRIVER_NAME and LIBVA_DRIVERS_PATH that libva ignores in this process",
         [](DiagnoseInput &in) { libva_ignoring(in, "iHDx", "/opt/va"); }, "va-driver",
         Finding::warning,
         {{"LIBVA_DRIVER_NAME", "iHDx" + libva_ignored},
          {"LIBVA_DRIVERS_PATH", "/opt/va" + libva_ignored},
          {"libva", "VA-API 1.22"},
          {"search_path", "/usr/lib/dri"}},
         "run the diagnosis from a copy of the tool that is not set-user-ID", Finding::warning},
        {"variables libva ignores, its own drivers missing",
         [](DiagnoseInput &in) {
             // The variables being ignored would be a warning by themselves; the missing drivers
             // raise it to a problem. The remedy puts the package first and the advice about the
             // variables after it.
             libva_ignoring(in, "iHDx", "");
             in.devices[0].va->init = -1;
             in.devices[0].va->files = {{"iHD", ""}, {"i965", ""}};
             in.devices[0].decodes.clear();
         },
         "va-driver", Finding::problem, {{"iHD", "missing"}, {"LIBVA_DRIVER_NAME", "iHDx" + libva_ignored}},
         "sudo apt install intel-media-va-driver; to see what the variables make libva do",
         Finding::problem},
        {"a VA driver without decoding profiles",
         [](DiagnoseInput &in) { in.devices[0].decodes.clear(); }, "decoding", Finding::problem,
         {{"answer", "no decoding profile"}}, "intel-media-va-driver", Finding::problem},
        {"the per-device interface failing",
         [](DiagnoseInput &in) {
             // A failed query and an empty answer both leave decodes empty. The code tells them
             // apart: here the finding shows the error's text where the case above shows "no
             // decoding profile".
             in.devices[0].decodes.clear();
             in.devices[0].code = -5;
             in.devices[0].code_text = "Input/output error";
         },
         "decoding", Finding::problem, {{"answer", "Input/output error"}}, "intel-media-va-driver",
         Finding::problem},
        {"the proprietary NVIDIA driver without its VA driver",
         [](DiagnoseInput &in) {
             // The VA driver's file is missing, so there are no facts about its libraries either,
             // and the va-driver finding has to carry the cause alone.
             in.devices[0] = nvidia();
             in.devices[0].va->files = {{"nvidia", ""}};
             in.devices[0].nvidia.reset();
         },
         "va-driver", Finding::problem, {{"candidates", "nvidia"}, {"nvidia", "missing"}},
         "sudo apt install nvidia-vaapi-driver", Finding::problem},
        {"nouveau where libva names no driver",
         [](DiagnoseInput &in) {
             // The vendor id stays NVIDIA's, so it is the kernel driver's name that must switch
             // the remedy from nvidia-vaapi-driver to Mesa's package.
             in.devices[0] = nvidia();
             in.devices[0].driver = "nouveau";
             in.devices[0].va->candidates.clear();
             in.devices[0].nvidia.reset();
         },
         "va-driver", Finding::problem, {{"candidates", "none"}},
         "sudo apt install mesa-va-drivers (again)", Finding::problem},
        {"the NVIDIA VA driver without modeset and CUDA",
         [](DiagnoseInput &in) { in.devices[0] = nvidia(); }, "nvidia-va", Finding::problem,
         {{"va_driver", "/usr/lib/dri/nvidia_drv_video.so"},
          {"NVD_BACKEND", "unset"},
          {"nvidia_drm.modeset", "N"},
          {"libcuda.so.1", "missing"},
          {"libnvcuvid.so.1", "loads"}},
         "sudo apt install libcuda1 (non-free, the version of the nvidia driver); echo 'options "
         "nvidia-drm modeset=1'",
         Finding::problem},
        {"the NVIDIA VA driver's failure told in the VA finding",
         [](DiagnoseInput &in) { in.devices[0] = nvidia(); }, "va-driver", Finding::problem, {},
         "see nvidia-va: sudo apt install libcuda1", Finding::problem},
        {"the NVIDIA VA driver's EGL backend with nvidia_drm not loaded",
         [](DiagnoseInput &in) {
             // The EGL backend does without modeset, so nvidia-va is ok although nvidia_drm is not
             // loaded. The verdict is still a problem: the VA driver's status remains 1 from
             // nvidia(), and nothing else decodes.
             in.devices[0] = nvidia();
             in.nvd_backend = "egl";
             in.devices[0].nvidia->modeset.reset();
             in.devices[0].nvidia->libraries = {{"libcuda.so.1", true}, {"libnvcuvid.so.1", true}};
         },
         "nvidia-va", Finding::ok, {{"NVD_BACKEND", "egl"}, {"libcuda.so.1", "loads"}}, "",
         Finding::problem},
        {"the NVIDIA VA driver without nvidia_drm, VDPAU decoding",
         [](DiagnoseInput &in) {
             // The same facts with NVD_BACKEND unset, where modeset does matter. VDPAU decoding
             // keeps both the finding and the verdict at a warning.
             in.devices[0] = nvidia();
             in.devices[0].nvidia->modeset.reset();
             in.devices[0].nvidia->libraries = {{"libcuda.so.1", true}, {"libnvcuvid.so.1", true}};
             in.devices[0].decodes = {{"VDPAU", {"H.264"}}};
         },
         "nvidia-va", Finding::warning,
         {{"nvidia_drm.modeset", "unknown (nvidia_drm not loaded)"}},
         "sudo update-initramfs -u", Finding::warning},
        {"a generation that decodes more than the driver offers",
         [](DiagnoseInput &in) { in.devices[0].chip = "Kaby Lake"; }, "expected-codec",
         Finding::warning, {{"chip", "Kaby Lake"}, {"decodes", "H.264, HEVC"}, {"missing", "VP9"}},
         "use the iHD driver", Finding::warning},
        {"a generation whose codecs all decode",
         [](DiagnoseInput &in) {
             // Codecs are gathered over all interfaces: H.264 and HEVC from VA-API and VP9 from
             // VDPAU leave nothing missing for this generation.
             in.devices[0].chip = "Kaby Lake";
             in.devices[0].decodes.push_back({"VDPAU", {"VP9"}});
         },
         "expected-codec", Finding::ok, {{"decodes", "H.264, HEVC, VP9"}, {"missing", "none"}}, "",
         Finding::ok},
        {"an AMD generation on Mesa",
         [](DiagnoseInput &in) {
             // The libva facts stay the Intel board's. Their started driver lets the checks get as
             // far as expected-codec, where the vendor and driver choose the Mesa remedy.
             in.devices[0].vendor_id = 0x1002;
             in.devices[0].driver = "amdgpu";
             in.devices[0].chip = "Navi 21";
         },
         "expected-codec", Finding::warning, {{"missing", "VP9, AV1"}},
         "sudo apt install mesa-va-drivers, in a Mesa version", Finding::warning},
        {"an NVIDIA generation on nouveau",
         [](DiagnoseInput &in) {
             // Same missing codecs as the AMD case, but no package helps here: the remedy has to
             // say that nouveau does not decode on this generation.
             in.devices[0].vendor_id = 0x10de;
             in.devices[0].driver = "nouveau";
             in.devices[0].chip = "GA102";
         },
         "expected-codec", Finding::warning, {{"missing", "VP9, AV1"}},
         "nouveau does not decode on this generation", Finding::warning},
        {"an NVIDIA generation on the proprietary driver",
         [](DiagnoseInput &in) {
             // What is expected depends on the chip, not just on the vendor: TU104 misses VP9
             // alone, whereas GA102 above misses VP9 and AV1.
             in.devices[0].vendor_id = 0x10de;
             in.devices[0].driver = "nvidia";
             in.devices[0].chip = "TU104";
         },
         "expected-codec", Finding::warning, {{"missing", "VP9"}},
         "with an nvidia driver that knows this generation", Finding::warning},
        {"a second GPU that decodes more than the default one",
         [](DiagnoseInput &in) {
             // The copy needs its own address and node, which the finding prints as key and value.
             // AV1 is the one codec the board on the default node lacks, and it makes the
             // difference between this case and the next.
             DeviceInput amd = intel();
             amd.address = "0000:01:00.0";
             amd.render_node = "/dev/dri/renderD129";
             amd.decodes = {{"VA-API", {"H.264", "HEVC", "AV1"}}};
             in.devices.push_back(amd);
         },
         "default-device", Finding::warning,
         {{"default_node", "/dev/dri/renderD128"},
          {"default_device", "0000:00:02.0"},
          {"default_decodes", "H.264, HEVC"},
          {"0000:01:00.0", "/dev/dri/renderD129: H.264, HEVC, AV1"}},
         "mpv --vaapi-device=/dev/dri/renderD129", Finding::warning},
        {"a second GPU that decodes no more",
         [](DiagnoseInput &in) {
             // Equal codec lists give no reason to prefer the second board, so the default one is
             // fine.
             DeviceInput other = intel();
             other.address = "0000:01:00.0";
             other.render_node = "/dev/dri/renderD129";
             in.devices.push_back(other);
         },
         "default-device", Finding::ok, {{"default_node", "/dev/dri/renderD128"}}, "",
         Finding::ok},
        {"no display controller", [](DiagnoseInput &in) { in.devices.clear(); },
         "display-controller", Finding::problem, {{"display_controllers", "0"}}, "lspci -nn",
         Finding::problem},
        {"inside a Flatpak, whose marker counts before Snap's variables",
         [](DiagnoseInput &in) {
             // Both sandboxes leave their mark, and the finding must name Flatpak alone.
             in.flatpak_marker = "/.flatpak-info";
             in.snap = "/snap/player/7";
         },
         "sandbox", Finding::warning, {{"sandbox", "Flatpak"}, {"marker", "/.flatpak-info"}},
         "flatpak info", Finding::warning},
        {"inside a Snap without its name", [](DiagnoseInput &in) { in.snap = "/snap/player/7"; },
         "sandbox", Finding::warning, {{"sandbox", "Snap"}, {"snap", "/snap/player/7"}},
         "snap connections", Finding::warning},
        {"inside a Snap",
         [](DiagnoseInput &in) {
             // With a name known, the "snap" value is "player"; in the case before, it falls back
             // to the path.
             in.snap = "/snap/player/7";
             in.snap_name = "player";
         },
         "sandbox", Finding::warning, {{"snap", "player"}}, "snap connections", Finding::warning},
        {"VDPAU on the X display", [](DiagnoseInput &) {}, "vdpau", Finding::ok,
         {{"DISPLAY", ":0"},
          {"decodes", "no"},
          {"x_server", "lets this user in"},
          {"device", "created"},
          {"module", "libvdpau_va_gl.so.1"}},
         "", Finding::ok},
        {"a Wayland session without an X display",
         [](DiagnoseInput &in) {
             // Without an X display there is nothing to probe, so the probe is removed along with
             // it. The Wayland display is what leads the remedy to Xwayland.
             in.display = "";
             in.wayland_display = "wayland-0";
             in.vdpau->probe.reset();
         },
         "vdpau", Finding::warning, {{"DISPLAY", "unset"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "Xwayland", Finding::warning},
        {"VDPAU_DRIVER names a module that is not installed",
         [](DiagnoseInput &in) {
             // The variables are what the finding prints, and the rule is what decides the file,
             // so both must be set from the same strings. The module counts as missing because
             // module_present is left at its default.
             in.vdpau_driver = "nvidiax";
             in.vdpau_driver_path = "/nonexistent";
             in.vdpau->rule = vdpau_module_rule(false, "nvidiax", "/nonexistent", "/usr/lib/vdpau");
             in.vdpau->probe.reset();
         },
         "vdpau", Finding::warning,
         {{"VDPAU_DRIVER", "nvidiax"}, {"module", "/nonexistent/libvdpau_nvidiax.so.1 (missing)"}},
         "unset VDPAU_DRIVER", Finding::warning},
        {"VDPAU_DRIVER naming an installed module",
         [](DiagnoseInput &in) {
             // The named module is present, and the finding shows its full path from the rule
             // rather than the bare name the probe reports.
             in.vdpau_driver = "va_gl";
             in.vdpau->rule = vdpau_module_rule(false, "va_gl", nullptr, "/usr/lib/vdpau");
             in.vdpau->module_present = true;
         },
         "vdpau", Finding::ok,
         {{"VDPAU_DRIVER", "va_gl"}, {"module", "/usr/lib/vdpau/libvdpau_va_gl.so.1"}}, "",
         Finding::ok},
        {"VDPAU's variables in a set-user-ID process",
         [](DiagnoseInput &in) {
             // Secure mode goes into the input and into the rule. The rule then names no file, so
             // the uninstalled nvidiax is not held against the user, and the module shown is again
             // the probe's.
             in.secure = true;
             in.vdpau_driver = "nvidiax";
             in.vdpau_driver_path = "/nonexistent";
             in.vdpau->rule = vdpau_module_rule(true, "nvidiax", "/nonexistent", "/usr/lib/vdpau");
         },
         "vdpau", Finding::ok,
         {{"VDPAU_DRIVER",
           "nvidiax (ignored in this process: it runs set-user-ID or set-group-ID, and libvdpau "
           "then reads neither variable)"},
          {"VDPAU_DRIVER_PATH",
           "/nonexistent (ignored in this process: it runs set-user-ID or set-group-ID, and "
           "libvdpau then reads neither variable)"},
          {"module", "libvdpau_va_gl.so.1"}},
         "", Finding::ok},
        {"VDPAU_DRIVER with a slash",
         [](DiagnoseInput &in) {
             // libvdpau drops such a name and picks a module by itself. The probe from machine()
             // succeeded, so the finding stays ok and the value just says why it was ignored.
             in.vdpau_driver = "../x";
             in.vdpau->rule = vdpau_module_rule(false, "../x", nullptr, "/usr/lib/vdpau");
         },
         "vdpau", Finding::ok,
         {{"VDPAU_DRIVER", "../x (ignored: libvdpau takes no name with a slash)"}}, "",
         Finding::ok},
        {"an X server that refuses, nothing decoding through VA-API",
         [](DiagnoseInput &in) {
             // A fresh probe is one that was not let in. It matters because VDPAU is the one
             // interface that decodes here; the last case has the same probe with VA-API decoding
             // and expects ok.
             in.devices[0].decodes = {{"VDPAU", {"H.264"}}};
             in.vdpau->probe = VdpauProbe();
         },
         "vdpau", Finding::warning, {{"x_server", "refuses or does not answer"}, {"decodes", "yes"}},
         "xauth list", Finding::warning},
        {"an X server where VDPAU makes no device, nothing decoding through VA-API",
         [](DiagnoseInput &in) {
             // The X server still lets the user in, so the fault lies with the module.
             // VDP_STATUS_NO_IMPLEMENTATION has the value 1, which the finding prints.
             in.devices[0].decodes = {{"VDPAU", {"H.264"}}};
             in.vdpau->probe->create = VDP_STATUS_NO_IMPLEMENTATION;
             in.vdpau->probe->module = "";
         },
         "vdpau", Finding::warning, {{"device", "not created (status 1)"}},
         "sudo apt install mesa-vdpau-drivers", Finding::warning},
        {"an X server that stops answering after letting the user in, nothing decoding "
         "through VA-API",
         [](DiagnoseInput &in) {
             // Being let in before the time ran out separates a stuck server from one that
             // refuses, and the remedy asks whether the server is running instead of pointing to
             // xauth.
             in.devices[0].decodes = {{"VDPAU", {"H.264"}}};
             in.vdpau->probe = VdpauProbe();
             in.vdpau->probe->lets_in = in.vdpau->probe->timed_out = true;
         },
         "vdpau", Finding::warning, {{"x_server", "does not answer in time"}},
         "is running and not stopped or stuck", Finding::warning},
        {"an X server that refuses, VA-API decoding",
         [](DiagnoseInput &in) { in.vdpau->probe = VdpauProbe(); }, "vdpau", Finding::ok,
         {{"x_server", "refuses or does not answer"}}, "", Finding::ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so no change made by one setup reaches the next.
        DiagnoseInput in = machine({intel()});
        c.setup(in);
        const Diagnosis d = diagnose_rules(in);
        const Finding *f = find(d, c.id);
        // A failed ASSERT leaves the whole test, and the cases after it do not run. It is needed
        // where going on would dereference a null pointer; elsewhere EXPECT lets the loop
        // continue.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, c.level);
        for (const auto &kv : c.seen) {
            // The keys captured from the table must be in the finding. The end iterator is checked
            // before the value is read.
            auto it = std::find_if(f->seen.begin(), f->seen.end(),
                                   [&](const auto &s) { return s.first == kv.first; });
            ASSERT_NE(it, f->seen.end()) << kv.first;
            EXPECT_EQ(it->second, kv.second) << kv.first;
        }
        // An ok finding must carry neither a reason nor a remedy, so the table's empty remedy is
        // not searched for: an empty string would be found in any text.
        if (c.level == Finding::ok) {
            EXPECT_TRUE(f->why.empty()) << f->why;
            EXPECT_TRUE(f->remedy.empty()) << f->remedy;
        } else {
            EXPECT_FALSE(f->why.empty());
            EXPECT_NE(f->remedy.find(c.remedy), std::string::npos) << f->remedy;
        }
        // The verdict takes in the findings the case does not name, so it can be worse than the
        // level checked above, as in the EGL backend case.
        EXPECT_EQ(d.verdict(), c.verdict);
        EXPECT_EQ(d.any_problem(), c.verdict == Finding::problem);
    }
}

// A device that fails a check is not asked the checks after it: a second
// finding would only repeat the cause.
TEST(DiagnoseRules, FailedCheckEndsTheDevicesFindings)
{
    // The node and libva facts are gone too, so later checks would have had something to complain
    // about. One finding must come out all the same.
    DiagnoseInput in = machine({intel()});
    in.devices[0].driver = "";
    in.devices[0].node.reset();
    in.devices[0].va.reset();
    Diagnosis d = diagnose_rules(in);
    ASSERT_EQ(d.devices.size(), 1u);
    ASSERT_EQ(d.devices[0].findings.size(), 1u);
    EXPECT_EQ(d.devices[0].findings[0].id, "kernel-driver");

    in = machine({intel()});
    // Here the first check passes and the second fails, which shows that passed checks are listed
    // as well and that the list ends with the failure.
    in.devices[0].node->accessible = false;
    d = diagnose_rules(in);
    std::vector<std::string> ids;
    for (const Finding &f : d.devices[0].findings)
        ids.push_back(f.id);
    // Compared whole and in order: va-driver, decoding and the checks after them must be absent.
    EXPECT_EQ(ids, (std::vector<std::string>{"kernel-driver", "render-node"}));
    // The device's answer is kept for the report whatever the checks say.
    EXPECT_EQ(d.devices[0].decodes, in.devices[0].decodes);
}

// The verdict is the worst level of all findings, of the machine's and of
// each device's.
TEST(DiagnoseRules, VerdictIsTheWorstLevel)
{
    // The first of the three is left as constructed, which relies on a new Finding having the
    // level ok.
    Finding ok, warning, problem;
    warning.level = Finding::warning;
    problem.level = Finding::problem;
    // With no findings at all there is nothing to complain about, so the worst level is ok.
    EXPECT_EQ(worst_level({}), Finding::ok);
    EXPECT_EQ(worst_level({ok, warning, ok}), Finding::warning);
    EXPECT_EQ(worst_level({problem, warning}), Finding::problem);
    Diagnosis d;
    d.machine = {warning};
    d.devices.resize(2);
    // The problem sits in the second device, behind a first one with no findings, so a verdict
    // that stopped at the machine or at the first device would be caught.
    d.devices[1].findings = {ok, problem};
    EXPECT_EQ(d.verdict(), Finding::problem);
    // With the problem gone, the machine's warning is the worst level left.
    d.devices[1].findings = {ok};
    EXPECT_EQ(d.verdict(), Finding::warning);
    EXPECT_STREQ(finding_level_name(d.verdict()), "warning");
}

// Where libva ignores its variables, the finding neither blames them nor
// reads them: it tells what libva tries instead, whether the driver it
// finds starts or not.
TEST(DiagnoseRules, LibvaVariablesIgnoredAreNotBlamed)
{
    const struct {
        const char *what;
        int init;
        const char *why; // a part of it
    } cases[] = {
        {"the driver libva picks starts", 0, "the VA-API driver starts, but in this set-user-ID "
                                             "process libva (VA-API 1.22) reads neither"},
        {"the driver libva picks fails", -1, "the VA-API driver did not initialise on the "
                                             "render node; in this set-user-ID process"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DiagnoseInput in = machine({intel()});
        // A driver for other hardware, which would be blamed were it read.
        libva_ignoring(in, "radeonsi", "/opt/va");
        // The file exists under the ignored path, so a rule that read the variables would find
        // radeonsi and blame it as another vendor's driver.
        in.devices[0].va->files.push_back({"radeonsi", "/opt/va/radeonsi_drv_video.so"});
        // The status changes how the reason begins, while the part about libva's own drivers and
        // the remedy must be the same for both.
        in.devices[0].va->init = c.init;
        const Diagnosis d = diagnose_rules(in);
        const Finding *f = find(d, "va-driver");
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->why.find(c.why), std::string::npos) << f->why;
        EXPECT_NE(f->why.find("so it tries its own drivers for the device (iHD, i965) in "
                              "/usr/lib/dri instead"),
                  std::string::npos)
            << f->why;
        // These two searches must find nothing: the reason may not blame the variable, and
        // unsetting it would change nothing in this process.
        EXPECT_EQ(f->why.find("LIBVA_DRIVER_NAME names"), std::string::npos) << f->why;
        EXPECT_EQ(f->remedy.find("unset LIBVA"), std::string::npos) << f->remedy;
        EXPECT_NE(f->remedy.find("not set-user-ID"), std::string::npos) << f->remedy;
    }
}

// libva's reading of its variables: both honoured before 2.19 (VA-API 1.19)
// and outside secure execution; from 2.19 on, in secure execution, neither,
// and libva searches its own directory. An unknown version counts as old.
TEST(LibvaVariableRule, AsLibvaReadsItsVariables)
{
    // A null pointer is an unset variable and "" a set but empty one; neither counts as ignored,
    // since there is nothing to ignore. One variable with a value is enough for the flag. The
    // major version is compared first: 2.0 is newer than 1.19 although its minor number is
    // smaller. Empty parts of a path are dropped, so "::/a::" leaves "/a".
    const struct {
        bool secure;
        int major, minor;
        const char *name, *path;
        bool ignored;
        const char *chosen;
        std::vector<std::string> search_path;
    } cases[] = {
        {false, 1, 22, "fake", "/opt/va:/x", false, "fake", {"/opt/va", "/x"}},
        {true, 1, 17, "fake", "/opt/va", false, "fake", {"/opt/va"}},
        {true, 1, 18, nullptr, "/opt/va", false, "", {"/opt/va"}},
        {true, 1, 19, "fake", "/opt/va", true, "", {"/usr/lib/dri"}},
        {true, 1, 22, nullptr, "/opt/va", true, "", {"/usr/lib/dri"}},
        {true, 2, 0, "fake", nullptr, true, "", {"/usr/lib/dri"}},
        {true, 1, 22, nullptr, nullptr, false, "", {"/usr/lib/dri"}},
        {true, 1, 22, "", "", false, "", {"/usr/lib/dri"}},
        {true, 0, 0, "fake", nullptr, false, "fake", {"/usr/lib/dri"}},
        {false, 1, 17, "", "::/a::", false, "", {"/a"}},
    };
    for (const auto &c : cases) {
        // Unset variables are spelled out because a std::string cannot be made from a null
        // pointer.
        SCOPED_TRACE(std::string(c.name ? c.name : "(unset)") + " " + (c.path ? c.path : "(unset)") +
                     " VA-API " + std::to_string(c.major) + "." + std::to_string(c.minor) +
                     (c.secure ? " secure" : ""));
        // The last argument is the directory searched when the path is unset, empty or ignored. In
        // the 1.18 row the path is honoured and replaces it.
        const LibvaVariableRule r =
            libva_variable_rule(c.secure, c.major, c.minor, c.name, c.path, "/usr/lib/dri");
        EXPECT_EQ(r.variables_ignored, c.ignored);
        EXPECT_EQ(r.name, c.chosen);
        EXPECT_EQ(r.search_path, c.search_path);
    }
}

// libvdpau's choice of module: VDPAU_DRIVER names it in VDPAU_DRIVER_PATH or
// the module directory, unless the name holds a slash or the process runs in
// secure-execution mode, where both variables are ignored.
TEST(VdpauModuleRule, AsLibvdpauReadsItsVariables)
{
    // In the "a/b" row the slash costs the name but not the path: the directory stays "/opt/v",
    // and the ignored flag stays false because it speaks of secure mode alone. In secure mode a
    // path by itself is enough to set the flag.
    const struct {
        bool secure;
        const char *driver, *path;
        bool ignored;
        const char *file; // "" for no name
        const char *dir;
    } cases[] = {
        {false, nullptr, nullptr, false, "", "/lib/vdpau"},
        {false, "nvidia", nullptr, false, "/lib/vdpau/libvdpau_nvidia.so.1", "/lib/vdpau"},
        {false, "nvidia", "/opt/v", false, "/opt/v/libvdpau_nvidia.so.1", "/opt/v"},
        {false, "", "", false, "", "/lib/vdpau"},
        {false, "a/b", "/opt/v", false, "", "/opt/v"},
        {true, "nvidia", "/opt/v", true, "", "/lib/vdpau"},
        {true, nullptr, "/opt/v", true, "", "/lib/vdpau"},
        {true, nullptr, nullptr, false, "", "/lib/vdpau"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.driver ? c.driver : "(unset)") + " " +
                     (c.path ? c.path : "(unset)") + (c.secure ? " secure" : ""));
        const VdpauModuleRule r = vdpau_module_rule(c.secure, c.driver, c.path, "/lib/vdpau");
        EXPECT_EQ(r.variables_ignored, c.ignored);
        // The file is the directory, "libvdpau_", the name and ".so.1" joined: "nvidia" in
        // "/opt/v" gives "/opt/v/libvdpau_nvidia.so.1". Without a usable name it is empty.
        EXPECT_EQ(r.file(), c.file);
        // Checked apart from the file, since a directory is chosen even when no module is named.
        EXPECT_EQ(r.dir, c.dir);
    }
}

} // namespace
