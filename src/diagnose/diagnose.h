// SPDX-License-Identifier: MIT
// --diagnose: why hardware decoding is or is not used on this machine. Each
// check gives a finding: a stable identifier, a level, what was seen, why it
// matters for hardware decoding, and what to do about it on Debian.
#ifndef TARVIO_DIAGNOSE_H
#define TARVIO_DIAGNOSE_H

#include <string>
#include <utility>
#include <vector>

#include "sysfs_pcidev.h"

struct Finding {
    enum Level { ok, warning, problem };
    std::string id;
    Level level = ok;
    // The facts the finding rests on, in the order they are told.
    std::vector<std::pair<std::string, std::string>> seen;
    std::string why;    // empty for an ok finding
    std::string remedy; // empty for an ok finding
};

struct DeviceDiagnosis {
    std::string address, driver, render_node;
    uint16_t vendor_id = 0, device_id = 0;
    // What the per-device interface answered: its code, and per video
    // interface the codec families it decodes, in the order first found.
    int code = 0;
    std::string code_text;
    std::vector<std::pair<std::string, std::vector<std::string>>> decodes;
    std::vector<Finding> findings;
};

struct Diagnosis {
    std::vector<DeviceDiagnosis> devices;
    std::vector<Finding> machine;
    bool any_problem() const;
};

// What the checks read from outside the devices, so that tests can set it.
struct DiagnoseHost {
    const char *flatpak_info = "/.flatpak-info";
    // The environment's SNAP and SNAP_NAME; null when unset.
    const char *snap = nullptr, *snap_name = nullptr;
    // DISPLAY, WAYLAND_DISPLAY, VDPAU_DRIVER and VDPAU_DRIVER_PATH; null
    // when unset.
    const char *display = nullptr, *wayland_display = nullptr;
    const char *vdpau_driver = nullptr, *vdpau_driver_path = nullptr;
    // NVD_BACKEND (the NVIDIA VA driver's backend); null when unset.
    const char *nvd_backend = nullptr;
    // The nvidia-drm module's modeset parameter.
    const char *nvidia_modeset = "/sys/module/nvidia_drm/parameters/modeset";
};

// Runs every check. Loads the video drivers (through the per-device
// interface), so it runs where the other driver reports run.
Diagnosis diagnose(const std::vector<PciDeviceRecord> &devices, const DiagnoseHost &host);
DiagnoseHost diagnose_host_from_environment();

const char *finding_level_name(Finding::Level level);

// The short text report: a verdict line per device, then each finding that
// is not ok with its facts and remedy.
void print_diagnosis(const Diagnosis &d);

#endif
