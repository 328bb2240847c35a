// SPDX-License-Identifier: MIT
// The status report's vendor table: per vendor, the text monitor and the
// part that turns the same findings into members of the document. Each
// monitor gathers a plain value first and writes it afterwards.
#ifndef TARVIO_GPU_STATUS_H
#define TARVIO_GPU_STATUS_H

#include <stdint.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu_sysfs/drm_clients.h"
#include "gpu_nvidia/extract_tarvio.h"
#include "gpu_sysfs/gpu_sysfs.h"
#include "render/json/json_report.h"
#include "gpu_vor/jm_top.h"
#include "gpu_nvidia/nvtop_facts.h"
#include "gpu_amd/radeontop.h"
#include "scan/roots.h"
#include "scan/vendor.h"
#include "lspci/sysfs_pcidev.h"

// What the monitors of one status run share.
struct StatusRun {
    const Roots *roots = nullptr;
    // The one window of every Intel device of the run, in record order.
    I915Window intel;
    size_t next_intel = 0;
    // A board's registers were out of reach, where the text report ends the
    // run: the status ends with that board.
    bool unreachable = false;
};

// What the monitor of one device found, as plain values: the members its
// vendor's monitor fills.
struct DeviceStatus {
    std::string address;
    uint16_t vendor_id = 0, device_id = 0;
    std::optional<RadeonReport> radeon;
    std::optional<AmdgpuSysfs> amdgpu;
    std::optional<JmStatus> jm;
    std::optional<NvmlReport> nvidia;
    std::optional<I915Status> intel;
};

// The status report's facts: every device with a monitor, up to a board
// whose registers were out of reach.
struct StatusFacts {
    size_t device_count = 0;
    // When Intel devices or DRM clients were measured.
    std::optional<double> window_ms;
    std::vector<DeviceStatus> devices;
    bool unreachable = false;
    // The DRM clients of the same window; drm_walked when /proc was walked
    // (there was a device with a monitor).
    bool drm_walked = false;
    DrmUsage drm;
};

// Gathers the figures of every device with a monitor; Intel devices and the
// DRM clients of all share one window of a second, paused with
// the roots' pause; their /proc is walked at its start and its end. Prints
// nothing.
StatusFacts status_collect(const std::vector<PciDeviceRecord> &records, const Roots &roots);
Json json_status(const StatusFacts &facts);
// What the monitors say of their findings on standard error, as their text
// reports do.
void status_write_diagnostics(const StatusFacts &facts);

struct StatusMonitor {
    VendorKey vendor;
    // Its devices are measured together in the run's one window.
    bool windowed;
    // Writes the text report of one device.
    void (*text)(const PciDeviceRecord &record, const Roots &roots);
    // Gathers the device's figures.
    void (*collect)(const PciDeviceRecord &record, StatusRun &run, DeviceStatus &device);
};

// The monitor of a vendor, or null when it has none.
const StatusMonitor *status_monitor(uint16_t vendor);

// The findings as data.
Json radeon_json(const RadeonReport &report);
Json amdgpu_sysfs_json(const AmdgpuSysfs &figures);
Json nvml_json(const NvmlReport &report);
Json jm_json(const JmStatus &status);
Json intel_json(const I915Status &status);
// The device's DRM clients as members of its object: engines and memory of
// them all (when any), and clients, one per process.
void drm_device_members(const DrmDeviceUse *use, Json &device);
// One sample of the watch mode (--watch --json): its number, the wall clock
// at its end (microseconds since the epoch), the window and every device of
// the table with its clients.
Json watch_sample_json(uint64_t sample, uint64_t wall_us, const std::vector<PciDeviceRecord> &records,
                       const DrmUsage &usage);

#endif
