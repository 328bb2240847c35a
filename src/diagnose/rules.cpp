// SPDX-License-Identifier: MIT
#include "diagnose/rules.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "diagnose/packages.h"

namespace {

// Turns the gathered input into findings, each with an id, the evidence seen and, when something
// is wrong, a level, a reason and a remedy. diagnose_rules looks at the machine first, then sends
// each device through device_rules, whose checks run in order of dependency and stop once an
// earlier cause explains the rest. The checks that compare devices or concern the X display come
// last, because they read the finished device results. Nothing here queries the system or keeps
// state between calls, and the checks rely on a new Finding starting at level ok.
const char *yes_no(bool b) { return b ? "yes" : "no"; }

// The empty list becomes "none", so the result can go straight into a sentence or an evidence row;
// {"VP9", "AV1"} becomes "VP9, AV1".
std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "none" : out;
}

// A variable's value as seen, where library reads neither of its variables
// in this process.
std::string ignored_value(const std::string &value, const char *library)
{
    return value + " (ignored in this process: it runs set-user-ID or set-group-ID, and " +
           library + " then reads neither variable)";
}

// libva ignores its variables in this set-user-ID process: what it does
// instead, and how to see what they make it do.
std::string libva_ignores(const DiagnoseInput &in, const LibvaFacts &v, const std::string &path)
{
    // The path is the colon-separated one va_driver_check has built, and the text has no leading
    // capital or final stop because it is also appended to another reason after a semicolon.
    return "in this set-user-ID process libva (VA-API " + in.libva_version +
           ") reads neither LIBVA_DRIVER_NAME nor LIBVA_DRIVERS_PATH, so it tries its own "
           "drivers for the device (" +
           joined(v.candidates) + ") in " + path +
           " instead; players, which are not set-user-ID, follow the variables";
}
const char *const libva_without_setuid =
    "to see what the variables make libva do, run the diagnosis from a copy of the tool that "
    "is not set-user-ID (cp /usr/bin/vestra-tarvio ~/vestra-tarvio; ~/vestra-tarvio "
    "--diagnose) or from the user's own build; the variables need not be unset";

Finding kernel_driver_check(const DeviceInput &r)
{
    Finding f;
    f.id = "kernel-driver";
    // Recorded before the verdict, so that a finding at level ok still shows what it was based on.
    f.seen = {{"driver", r.driver.empty() ? "none" : r.driver}};
    // The empty name needs its own test: is_framebuffer_driver answers false for it, which would
    // otherwise let an unbound device pass.
    if (!r.driver.empty() && !is_framebuffer_driver(r.driver))
        return f;
    f.level = Finding::problem;
    f.seen.push_back({"needs", driver_family(r.vendor_id)});
    f.why = r.driver.empty()
                ? "no kernel driver is bound to the device, so there is no DRM device to decode on"
                : "only a framebuffer driver is bound, which shows a picture but gives no DRM "
                  "device to decode on";
    f.remedy = "find out why " + driver_family(r.vendor_id) +
               " did not take the device: sudo dmesg | grep -i drm; Debian's kernel "
               "(linux-image-amd64) ships the open drivers, and many GPUs also need firmware "
               "from non-free-firmware (firmware-misc-nonfree for Intel and NVIDIA, "
               "firmware-amd-graphics for AMD)";
    return f;
}

Finding render_node_check(const DeviceInput &r)
{
    Finding f;
    f.id = "render-node";
    // Missing facts count as a missing node, which also guarantees that the optional holds a value
    // when it is dereferenced below.
    if (r.render_node.empty() || !r.node) {
        f.level = Finding::problem;
        f.seen = {{"driver", r.driver}, {"render_node", "none"}};
        f.why = "the kernel shows no render node for the device: VA-API opens the render node "
                "to decode";
        f.remedy = "check that the driver is a DRM driver with render nodes (ls "
                   "/sys/bus/pci/devices/" +
                   r.address + "/drm) and that /dev/dri is populated (udev)";
        return f;
    }
    const RenderNodeFacts &n = *r.node;
    f.seen = {{"path", r.render_node}};
    // Without a successful look at the node its owner, group and mode mean nothing, so the check
    // ends before showing them.
    if (!n.error.empty()) {
        f.level = Finding::problem;
        f.seen.push_back({"error", n.error});
        f.why = "the render node the kernel names cannot be found or looked at";
        f.remedy = "check /dev/dri (ls -l /dev/dri): in a container or chroot, pass the host's "
                   "/dev/dri in";
        return f;
    }
    char mode[8];
    // The mask keeps the permission, set-ID and sticky bits, at most four octal digits, so the
    // text and its terminator take five of the eight bytes. A mode of 0660 prints as "0660".
    snprintf(mode, sizeof mode, "%04o", n.mode & 07777);
    f.seen.push_back({"owner", n.owner});
    f.seen.push_back({"group", n.group});
    f.seen.push_back({"mode", mode});
    f.seen.push_back({"user", n.user});
    // Group membership is shown only for a refused node, where it helps to choose the remedy.
    if (n.accessible)
        return f;
    f.seen.push_back({"in_group_now", yes_no(n.in_group_now)});
    f.seen.push_back({"in_group_at_login", yes_no(n.in_group_at_login)});
    f.level = Finding::problem;
    f.why = "this user cannot open the render node for reading and writing, which VA-API and "
            "the other video interfaces need to decode";
    // 060 is the group's read and write bits. A mode of 0640 leaves 040, so joining the group
    // would not help and the mode has to be dealt with first. With 0660 the group is enough, and
    // what remains is whether the user needs a new login or has yet to be added to it.
    if ((n.mode & 060) != 060)
        f.remedy = "the node's group cannot read and write it: check the udev rules that set "
                   "its mode (udevadm info " +
                   r.render_node + ")";
    else if (n.in_group_at_login && !n.in_group_now)
        f.remedy = "the user was added to group " + n.group +
                   " after this session started: log out and in again";
    else
        f.remedy = "sudo usermod -aG " + n.group + " " + n.user + ", then log out and in again";
    return f;
}

// Collects the evidence first, then judges in two stages: a driver that started can still earn a
// warning if the variables make the result doubtful, and one that did not start gets the most
// specific cause that fits. vdpau_decodes softens the level of a failure but does not change its
// cause.
Finding va_driver_check(const DiagnoseInput &in, const DeviceInput &r, const LibvaFacts &v,
                        bool vdpau_decodes)
{
    Finding f;
    f.id = "va-driver";
    // The name libva follows: none where it ignores the variable.
    const bool ignored = in.libva_variables_ignored;
    // Left empty when the variable is ignored, so that none of the branches below can blame a name
    // libva never read.
    const std::string chosen = ignored ? "" : in.libva_driver_name;
    f.seen.push_back({"candidates", joined(v.candidates)});
    std::string path;
    for (const std::string &d : in.va_search_path)
        path += (path.empty() ? "" : ":") + d;
    f.seen.push_back({"search_path", path});
    // Stays false when there are no candidates as well, which is why the "none is installed" case
    // below also asks for a non-empty list.
    bool any_found = false;
    for (const std::string &c : v.candidates) {
        const std::string file = v.file_of(c);
        any_found = any_found || !file.empty();
        f.seen.push_back({c, file.empty() ? "missing" : file});
    }
    const std::string chosen_file = chosen.empty() ? "" : v.file_of(chosen);
    if (!chosen.empty())
        f.seen.push_back({"LIBVA_DRIVER_NAME", chosen + (chosen_file.empty() ? " (missing)" : "")});
    // The raw values are still shown, marked as ignored, since chosen is empty here and a user who
    // set them would otherwise not see them mentioned.
    if (ignored) {
        if (!in.libva_driver_name.empty())
            f.seen.push_back({"LIBVA_DRIVER_NAME", ignored_value(in.libva_driver_name, "libva")});
        if (!in.libva_drivers_path.empty())
            f.seen.push_back({"LIBVA_DRIVERS_PATH", ignored_value(in.libva_drivers_path, "libva")});
        f.seen.push_back({"libva", "VA-API " + in.libva_version});
    }
    // Needs candidates to compare with, as an empty list says nothing about the choice. With
    // candidates iHD and i965, a chosen "nvidia" is for other hardware, while "i965" is not.
    const bool for_other = !chosen.empty() && !v.candidates.empty() &&
                           std::find(v.candidates.begin(), v.candidates.end(), chosen) ==
                               v.candidates.end();
    // Without an opened display there was no initialisation, so the status would be misleading and
    // is replaced by words.
    f.seen.push_back({"vaInitialize", v.opened ? std::to_string(v.init) + " (" + v.init_text + ")"
                                               : "no display on the node"});
    // The first candidate decides the package: iHD followed by i965 gives "sudo apt install
    // intel-media-va-driver". Without candidates the advice falls back on the vendor and the
    // kernel driver.
    const std::string packages = v.candidates.empty()
                                     ? va_packages(r.vendor_id, r.driver)
                                     : "sudo apt install " + va_package(v.candidates[0]);
    // Zero is libva's success status, and it counts only together with an opened display because
    // init also starts at zero.
    if (v.opened && v.init == 0) {
        // Success here was reached without the variables, so it does not show what a player that
        // follows them will get; hence a warning even though the driver works.
        if (ignored) {
            f.level = Finding::warning;
            f.why = "the VA-API driver starts, but " + libva_ignores(in, v, path);
            f.remedy = libva_without_setuid;
            return f;
        }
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
    // The order of these cases matters. A chosen driver can be both missing and meant for other
    // hardware, and its absence is the nearer cause. The case for missing candidates requires that
    // no name was chosen, because a chosen driver that is present moves the fault to
    // initialisation, the last case.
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
    // Added after the cause is settled, so the reader gets both the failure and the note that this
    // process does not behave as a player would.
    if (ignored) {
        f.why += "; " + libva_ignores(in, v, path);
        f.remedy += "; " + std::string(libva_without_setuid);
    }
    return f;
}

Finding decoding_check(const DeviceInput &r)
{
    Finding f;
    f.id = "decoding";
    for (const auto &e : r.decodes) {
        // Joined by hand instead of with joined(), so an interface without families shows an empty
        // value, not "none".
        std::string codecs;
        for (const std::string &c : e.second)
            codecs += (codecs.empty() ? "" : ", ") + c;
        f.seen.push_back({e.first, codecs});
    }
    if (!r.decodes.empty())
        return f;
    f.level = Finding::problem;
    // A non-zero code brings its own text. With zero there is no error to quote, and the empty
    // result is itself the answer.
    f.seen.push_back({"answer", r.code ? r.code_text : "no decoding profile"});
    f.why = "neither VA-API nor VDPAU offers a decoding profile for this device, so players "
            "decode on the CPU";
    f.remedy = va_packages(r.vendor_id, r.driver);
    return f;
}

// The number of a render node ("/dev/dri/renderD129" -> 129), -1 for none.
long node_number(const std::string &node)
{
    // Anything but digits after "renderD" is rejected, so "/dev/dri/card0" and "renderD128x" both
    // give -1. The 7 below is the length of "renderD". Callers compare the results as numbers, so
    // 999 sorts before 1000, which a text comparison would reverse.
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
    // Points into the devices vector, which must not change while this function runs. Should two
    // devices give the same number, the earlier one is kept.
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
    // With fewer than two nodes there is no choice to make. False leaves *f unfilled and tells the
    // caller to drop it.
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
        // Collects what this device decodes beyond the default one, through VA-API alone, since
        // that is the interface whose players choose by node.
        std::vector<std::string> extra;
        for (const std::string &c : va_codecs(d))
            if (std::find(base.begin(), base.end(), c) == base.end())
                extra.push_back(c);
        f->seen.push_back({d.address, d.render_node + ": " + joined(va_codecs(d))});
        // The strict comparison keeps the first device among equals and never picks one that adds
        // nothing. If the default decodes VP9, a second device with VP9 and AV1 has one extra and
        // is taken; a third with AV1 and HEVC has two and replaces it.
        if (extra.size() > more.size()) {
            better = &d;
            more = extra;
        }
    }
    // True with the level still ok: the finding is kept to show which node is the default and what
    // the others decode.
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

// VDPAU needs an X display; its module comes from VDPAU_DRIVER or the X
// server's answer. A machine whose devices decode through VA-API needs none
// of it, so nothing here is more than a warning.
Finding vdpau_check(const DiagnoseInput &in, const VdpauOnX &facts,
                    const std::vector<DeviceDiagnosis> &devices)
{
    Finding f;
    f.id = "vdpau";
    f.seen.push_back({"DISPLAY", in.display.empty() ? "unset" : in.display});
    if (!in.wayland_display.empty())
        f.seen.push_back({"WAYLAND_DISPLAY", in.wayland_display});
    // Taken from the devices' own results, not from the X probe, so it can say yes even where the
    // display refuses this user.
    bool decodes = false;
    for (const DeviceDiagnosis &d : devices)
        for (const auto &e : d.decodes)
            if (e.first == "VDPAU")
                decodes = true;
    f.seen.push_back({"decodes", decodes ? "yes" : "no"});
    const VdpauModuleRule &rule = facts.rule;
    if (rule.variables_ignored) {
        // libvdpau reads neither variable in this process, so neither
        // explains what it does.
        if (!in.vdpau_driver.empty())
            f.seen.push_back({"VDPAU_DRIVER", ignored_value(in.vdpau_driver, "libvdpau")});
        if (!in.vdpau_driver_path.empty())
            f.seen.push_back({"VDPAU_DRIVER_PATH", ignored_value(in.vdpau_driver_path, "libvdpau")});
    } else if (!rule.name.empty()) {
        f.seen.push_back({"VDPAU_DRIVER", rule.name});
        f.seen.push_back({"module", rule.file() + (facts.module_present ? "" : " (missing)")});
        // Ends the check before the display is considered, as no state of the X server would make
        // up for the absent module. It also comes before the VA-API test further down, so this
        // warning stands even where VA-API decodes.
        if (!facts.module_present) {
            f.level = Finding::warning;
            f.why = "VDPAU_DRIVER names a module that is not installed, so VDPAU finds no driver";
            f.remedy = "unset VDPAU_DRIVER, or install the module (sudo apt install "
                       "vdpau-driver-all)";
            return f;
        }
    } else if (!in.vdpau_driver.empty()) {
        f.seen.push_back({"VDPAU_DRIVER", in.vdpau_driver + " (ignored: libvdpau takes no name "
                                                            "with a slash)"});
    }
    // Without X there is nothing to probe. Under Wayland that deserves a warning, but with both
    // variables unset, as on a text console, the finding stays ok.
    if (in.display.empty()) {
        if (!in.wayland_display.empty()) {
            f.level = Finding::warning;
            f.why = "a Wayland session without an X display: VDPAU works only through X, so "
                    "players that use VDPAU cannot decode in hardware here";
            f.remedy = "use VA-API in the player, or run it under Xwayland (with DISPLAY set)";
        }
        return f;
    }
    // An absent probe is replaced by a default one, so the code below can read its fields without
    // testing the optional again.
    const VdpauProbe v = facts.probe ? *facts.probe : VdpauProbe();
    // A timeout takes precedence over lets_in, both in this row and in the choice of cause below.
    f.seen.push_back({"x_server", v.timed_out ? "does not answer in time"
                                  : v.lets_in ? "lets this user in"
                                              : "refuses or does not answer"});
    // The creation status is shown only after the probe opened something, as otherwise there was
    // no attempt to report.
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
    // Either working route is enough. A failed VDPAU device with VA-API decoding on any device
    // leaves the finding ok, though the rows above still show the failure.
    if (va_decodes || (v.opened && v.create == VDP_STATUS_OK))
        return f;
    f.level = Finding::warning;
    // The causes follow the order of the steps: the server has to answer, then let the user in,
    // and only then can device creation be at fault.
    if (v.timed_out) {
        f.why = "the X display " + in.display + " does not answer in time, so VDPAU cannot start";
        f.remedy = "check that the X server of DISPLAY is running and not stopped or stuck, "
                   "or run the player in the desktop session";
    } else if (!v.lets_in) {
        f.why = "the X display " + in.display +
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
Finding nvidia_va_check(const DiagnoseInput &in, const std::string &file,
                        const NvidiaVaFacts &n, bool other_decodes)
{
    Finding f;
    f.id = "nvidia-va";
    f.seen.push_back({"va_driver", file});
    f.seen.push_back({"NVD_BACKEND", in.nvd_backend.empty() ? "unset" : in.nvd_backend});
    std::vector<std::string> missing;
    std::string remedy;
    // Any value other than exactly "egl", including an unset one, is held to the direct backend's
    // needs.
    if (in.nvd_backend != "egl") {
        // An unreadable parameter becomes a descriptive text, which then fails the comparison
        // below just as "N" does, so an unloaded module also counts as missing modeset.
        const std::string modeset = n.modeset ? *n.modeset : "unknown (nvidia_drm not loaded)";
        f.seen.push_back({"nvidia_drm.modeset", modeset});
        // The kernel prints a boolean parameter as Y or N; "1" is accepted as well.
        if (modeset != "Y" && modeset != "1") {
            missing.push_back("nvidia_drm.modeset=1");
            remedy = "echo 'options nvidia-drm modeset=1' | sudo tee "
                     "/etc/modprobe.d/nvidia-drm-modeset.conf, sudo update-initramfs -u, then "
                     "reboot";
        }
    }
    std::vector<std::string> packages;
    for (const auto &lib : n.libraries) {
        f.seen.push_back({lib.first, lib.second ? "loads" : "missing"});
        if (lib.second)
            continue;
        missing.push_back(lib.first);
        // A library without a row in the table still counts as missing and appears in the reason,
        // but adds no package to the remedy.
        for (const LibraryPackage &p : nvidia_va_libraries)
            if (lib.first == p.library)
                packages.push_back(p.package);
    }
    if (missing.empty())
        return f;
    // other_decodes means that the device decodes through some interface already, so the NVIDIA VA
    // driver's failure does not leave it without hardware decoding.
    f.level = other_decodes ? Finding::warning : Finding::problem;
    f.why = "the NVIDIA VA-API driver is installed but cannot start without " + joined(missing);
    // The package step goes in front of the modeset step because the latter ends in a reboot.
    if (!packages.empty())
        remedy = "sudo apt install " + joined(packages) +
                 " (non-free, the version of the nvidia driver)" +
                 (remedy.empty() ? "" : "; " + remedy);
    f.remedy = remedy;
    return f;
}

// Decoding works, but not for a family the hardware generation decodes.
bool expected_codec_check(const DeviceInput &r, const DeviceDiagnosis &d, Finding *f)
{
    // A device that decodes nothing is left to the other checks, and one without a chip name has
    // no generation to compare with. False means *f is not filled.
    if (d.decodes.empty() || r.chip.empty())
        return false;
    // Merges the families of the different interfaces without duplicates, so a codec offered by
    // VDPAU alone is not reported as missing. Names are compared exactly, so the gathered codec
    // names must be spelled like those in the generation tables.
    std::vector<std::string> decoded, missing;
    for (const auto &e : d.decodes)
        for (const std::string &c : e.second)
            if (std::find(decoded.begin(), decoded.end(), c) == decoded.end())
                decoded.push_back(c);
    // For a "Navi 21" chip the generation gives VP9 and AV1; if the device decodes just VP9,
    // missing becomes AV1. A generation without expectations gives an empty list, and the finding
    // stays ok.
    for (const std::string &c : generation_codecs(r.vendor_id, r.chip))
        if (std::find(decoded.begin(), decoded.end(), c) == decoded.end())
            missing.push_back(c);
    f->id = "expected-codec";
    f->seen = {{"chip", r.chip}, {"decodes", joined(decoded)}, {"missing", joined(missing)}};
    if (missing.empty())
        return true;
    f->level = Finding::warning;
    f->why = r.chip + " hardware decodes " + joined(missing) +
             ", but no video interface offers it here, so players decode it on the CPU";
    // Can be empty when the vendor's record holds no advice, leaving a warning with a reason but
    // no remedy.
    f->remedy = newer_codecs_remedy(r.vendor_id, r.driver);
    return true;
}

// Copies the device's facts before any check, so that a device that stops early still carries its
// address, node and decodes for the machine-wide checks.
DeviceDiagnosis device_rules(const DiagnoseInput &in, const DeviceInput &r)
{
    DeviceDiagnosis d;
    d.address = r.address;
    d.driver = r.driver;
    d.render_node = r.render_node;
    d.vendor_id = r.vendor_id;
    d.device_id = r.device_id;
    d.code = r.code;
    d.code_text = r.code_text;
    d.decodes = r.decodes;
    Finding driver = kernel_driver_check(r);
    const bool bound = driver.level == Finding::ok;
    d.findings.push_back(driver);
    // Without a usable kernel driver the later checks would only repeat the same cause in other
    // words.
    if (!bound)
        return d;
    Finding node = render_node_check(r);
    const bool usable = node.level == Finding::ok;
    d.findings.push_back(node);
    // A device that cannot decode for a cause found above needs no second
    // finding saying so.
    if (!usable || !r.va)
        return d;
    const bool vdpau = std::any_of(d.decodes.begin(), d.decodes.end(),
                                   [](const auto &e) { return e.first == "VDPAU"; });
    Finding va = va_driver_check(in, r, *r.va, vdpau);
    const bool va_ok = va.level == Finding::ok;
    // The NVIDIA VA driver's own needs, once its file is there: they explain
    // a VA start that failed.
    const std::string nvidia_file = r.driver == "nvidia" ? r.va->file_of("nvidia") : "";
    if (!nvidia_file.empty() && r.nvidia) {
        Finding nv = nvidia_va_check(in, nvidia_file, *r.nvidia, !d.decodes.empty());
        // The more exact cause takes over the remedy, so the user is not told to reinstall a
        // driver whose needs are unmet. This must happen before va is stored, because push_back
        // copies it.
        if (!va_ok && nv.level != Finding::ok)
            va.remedy = "see nvidia-va: " + nv.remedy;
        d.findings.push_back(va);
        d.findings.push_back(nv);
    } else {
        d.findings.push_back(va);
    }
    // Skipped when VA-API failed and nothing decodes, as the va-driver finding already gives the
    // cause. If VA-API started without offering a profile, or another interface decodes, it adds
    // something new.
    if (va_ok || !d.decodes.empty())
        d.findings.push_back(decoding_check(r));
    Finding expected;
    if (expected_codec_check(r, d, &expected))
        d.findings.push_back(expected);
    return d;
}

} // namespace

Diagnosis diagnose_rules(const DiagnoseInput &in)
{
    // Machine findings come out in the order of the steps below: missing display controller,
    // sandbox, default device, VDPAU.
    Diagnosis out;
    if (in.devices.empty()) {
        Finding f;
        f.id = "display-controller";
        f.level = Finding::problem;
        f.seen = {{"display_controllers", "0"}};
        f.why = "no display controller (PCI class 03) is visible, so there is nothing to decode on";
        f.remedy = "check that the GPU is present and enabled (lspci -nn; the firmware's "
                   "settings), and in a virtual machine or container that it is passed through";
        out.machine.push_back(f);
    }
    // The Flatpak marker wins over the Snap variable, so at most one sandbox finding is made.
    if (in.flatpak_marker) {
        Finding f;
        f.id = "sandbox";
        f.level = Finding::warning;
        f.seen = {{"sandbox", "Flatpak"}, {"marker", *in.flatpak_marker}};
        f.why = "inside a Flatpak the video drivers that count are the runtime's, not the host's";
        f.remedy = "check the application's runtime and its GL extensions (flatpak info "
                   "--show-runtime APP; flatpak list --runtime), not the host's packages";
        out.machine.push_back(f);
    } else if (!in.snap.empty()) {
        Finding f;
        f.id = "sandbox";
        f.level = Finding::warning;
        // SNAP_NAME is preferred when set, even to an empty value; otherwise the value of SNAP
        // identifies the snap.
        f.seen = {{"sandbox", "Snap"}, {"snap", in.snap_name ? *in.snap_name : in.snap}};
        f.why = "inside a Snap the video drivers that count are the snap's and its content "
                "snaps', not the host's";
        f.remedy = "check the snap's connections (snap connections SNAP) and the drivers it "
                   "ships, not the host's packages";
        out.machine.push_back(f);
    }
    // Must be complete before the two checks below, which compare the devices and read their
    // decodes.
    for (const DeviceInput &r : in.devices)
        out.devices.push_back(device_rules(in, r));
    Finding several;
    if (default_device_check(out.devices, &several))
        out.machine.push_back(several);
    // With no devices the missing display controller is already reported, and a VDPAU finding
    // would only distract from it. If VDPAU was not asked, default facts are used.
    if (!out.devices.empty())
        out.machine.push_back(vdpau_check(in, in.vdpau ? *in.vdpau : VdpauOnX(), out.devices));
    return out;
}
