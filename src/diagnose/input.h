// SPDX-License-Identifier: MIT
// Everything the diagnosis's rules read, gathered in one place from the
// devices and the host, so that the rules themselves are plain functions of
// a value.
#ifndef TARVIO_DIAGNOSE_INPUT_H
#define TARVIO_DIAGNOSE_INPUT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libtarvio/vdpau_probe.h"
#include "lspci/sysfs_pcidev.h"
#include "tarvio_config.h"

// What the gathering reads from outside the devices: the paths it looks at
// and the environment's values, so that tests can set them.
struct DiagnoseHost {
    std::string flatpak_info = "/.flatpak-info";
    // The nvidia-drm module's modeset parameter.
    std::string nvidia_modeset = "/sys/module/nvidia_drm/parameters/modeset";
    // libva's and libvdpau's own driver directories.
    const char *va_driverdir = TARVIO_VA_DRIVERDIR;
    const char *vdpau_moduledir = TARVIO_VDPAU_MODULEDIR;
    // The environment's values; null when unset: SNAP and SNAP_NAME;
    // DISPLAY and WAYLAND_DISPLAY; VDPAU_DRIVER and VDPAU_DRIVER_PATH;
    // LIBVA_DRIVER_NAME and LIBVA_DRIVERS_PATH; NVD_BACKEND (the NVIDIA VA
    // driver's backend).
    const char *snap = nullptr, *snap_name = nullptr;
    const char *display = nullptr, *wayland_display = nullptr;
    const char *vdpau_driver = nullptr, *vdpau_driver_path = nullptr;
    const char *libva_driver_name = nullptr, *libva_drivers_path = nullptr;
    const char *nvd_backend = nullptr;
    // The process runs in secure-execution mode, where libvdpau ignores its
    // variables, and libva 2.19 and later its own.
    bool secure = false;
};

// How libva reads LIBVA_DRIVER_NAME and LIBVA_DRIVERS_PATH in this process.
struct LibvaVariableRule {
    // Secure execution, with a libva that reads them with secure_getenv:
    // those set are ignored.
    bool variables_ignored = false;
    // The driver name that counts; "" when none does, where libva tries its
    // own candidates.
    std::string name;
    std::vector<std::string> search_path; // the directories libva searches, in order
};

// va_major.va_minor is the VA-API version the libva in use gives (0.0 when
// not known); driver_name and drivers_path the variables' values (null when
// unset); driverdir libva's own driver directory.
LibvaVariableRule libva_variable_rule(bool secure, int va_major, int va_minor,
                                      const char *driver_name, const char *drivers_path,
                                      const char *driverdir);

// The host as the run's roots show it: their paths and environment.
struct Roots;
DiagnoseHost diagnose_host(const Roots &roots);
DiagnoseHost diagnose_host_from_environment();

// The render node as this process finds it.
struct RenderNodeFacts {
    std::string error; // why it cannot be looked at; "" when it can
    std::string owner, group, user;
    unsigned mode = 0; // its permission bits
    bool accessible = false; // this process may read and write it
    bool in_group_now = false, in_group_at_login = false; // of the node's group
};

// What libva makes of a render node: the driver names it tries for it (its
// own answer, through the display's candidate hooks), and whether a display
// initialises there.
struct LibvaFacts {
    bool opened = false;
    // The VA-API version vaInitialize gave: the libva in use, not the
    // headers built against; 0.0 when it was not asked.
    int va_major = 0, va_minor = 0;
    std::vector<std::string> candidates;
    int init = 0;
    std::string init_text; // libva's words for init
    // What libva said meanwhile, at the level LIBVA_MESSAGING_LEVEL lets
    // through.
    std::vector<std::string> messages;
    // Per driver name asked for (the candidates, LIBVA_DRIVER_NAME's and the
    // NVIDIA one), the file on libva's search path; "" when none holds it.
    std::vector<std::pair<std::string, std::string>> files;
    std::string file_of(const std::string &driver) const;
};

// What the NVIDIA VA driver needs beyond its own file.
struct NvidiaVaFacts {
    // The nvidia-drm module's modeset parameter (its first line); nullopt
    // when it cannot be read (the module is not loaded) or was not needed.
    std::optional<std::string> modeset;
    // Per library the driver loads, whether it loads here.
    std::vector<std::pair<std::string, bool>> libraries;
};

struct DeviceInput {
    std::string address, driver, render_node;
    uint16_t vendor_id = 0, device_id = 0;
    // Each part below is asked only where the checks before it let the
    // device get that far, as asking loads drivers.
    std::optional<RenderNodeFacts> node;
    // What the per-device interface answered: its code and text, and per
    // video interface the codec families it decodes, in the order first
    // found.
    bool decoders_asked = false;
    int code = 0;
    std::string code_text;
    std::vector<std::pair<std::string, std::vector<std::string>>> decodes;
    std::optional<LibvaFacts> va;
    std::optional<NvidiaVaFacts> nvidia;
    // The chip name (column 2) of its record in the support database; ""
    // when it has none or was not looked up.
    std::string chip;
};

// VDPAU on the X display, asked once for the machine.
struct VdpauOnX {
    VdpauModuleRule rule;
    bool module_present = false; // of a named module
    std::optional<VdpauProbe> probe;
};

struct DiagnoseInput {
    std::vector<DeviceInput> devices;
    // The Flatpak marker file, when it is there.
    std::optional<std::string> flatpak_marker;
    // The environment's values; "" when unset (SNAP_NAME tells unset apart).
    std::string snap;
    std::optional<std::string> snap_name;
    std::string display, wayland_display, vdpau_driver, vdpau_driver_path, nvd_backend;
    std::string libva_driver_name, libva_drivers_path;
    std::vector<std::string> va_search_path; // the directories libva searches, in order
    // The VA-API version of the libva in use ("1.22"), once a device asked
    // it; "" before.
    std::string libva_version;
    // libva ignores its variables in this process (LibvaVariableRule).
    bool libva_variables_ignored = false;
    bool secure = false;
    std::optional<VdpauOnX> vdpau; // asked where there is a device
};

// Asks the devices and the host everything the rules read. Loads the video
// drivers (through the per-device interface), so it runs where the other
// driver reports run. Prints nothing.
DiagnoseInput gather_diagnose_input(const std::vector<PciDeviceRecord> &devices,
                                    const DiagnoseHost &host);

#endif
