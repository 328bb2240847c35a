// SPDX-License-Identifier: MIT
// Per-process GPU usage from the counters every DRM driver publishes in the
// fdinfo of each open DRM file (drm-driver, drm-pdev, drm-client-id,
// drm-engine-*, drm-cycles-*, drm-memory-*, drm-total-* and the like). A
// reading walks /proc/PID/fdinfo of every process the caller may read; two
// readings make the usage of the window between them. Nothing here prints.
#ifndef TARVIO_DRM_CLIENTS_H
#define TARVIO_DRM_CLIENTS_H

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu_sysfs/gpu_sysfs.h"

// One engine's counters as one client's fdinfo gives them.
struct DrmEngineCount {
    std::string name;
    std::optional<uint64_t> ns;           // drm-engine-NAME: busy time
    std::optional<uint64_t> cycles;       // drm-cycles-NAME: busy cycles
    std::optional<uint64_t> total_cycles; // drm-total-cycles-NAME: cycles gone by
    unsigned capacity = 1;                // drm-engine-capacity-NAME: engines in the group
};

// Memory of one region (vram, gtt, system0, ...), in bytes.
struct DrmRegion {
    std::string name;
    std::optional<uint64_t> total, shared, resident, purgeable, active;
};

// One DRM client: a drm_file of a device, however many descriptors of
// however many processes refer to it.
struct DrmClientCount {
    std::string driver;
    std::string pdev; // PCI address of its device, as sysfs writes it
    uint64_t id = 0;
    pid_t pid = 0; // the lowest pid that holds it
    std::vector<DrmEngineCount> engines;
    std::vector<DrmRegion> memory;
};

struct DrmProcessInfo {
    pid_t pid = 0;
    std::string comm;
    std::optional<uint32_t> uid; // real user id
};

// One walk of /proc.
struct DrmReading {
    uint64_t at_us = 0;                    // when the walk began
    std::vector<DrmClientCount> clients;   // by pdev, then id; each client once
    std::vector<DrmProcessInfo> processes; // by pid: the holders of the clients
    unsigned unreadable = 0;               // processes whose descriptors may not be read
};

// Reads one fdinfo text. False unless it is a DRM client with a PCI device
// and a client id. Sizes in KiB, MiB or GiB become bytes.
bool drm_parse_fdinfo(std::string_view text, DrmClientCount *client);

// Walks proc_root (/proc, or a fixture tree of PID/fdinfo/N, PID/comm and
// PID/status). A process that ends during the walk is left out; one whose
// descriptors are refused counts as unreadable.
DrmReading drm_read(const char *proc_root, uint64_t (*now_us)() = gpu_sysfs_now_us);

// An engine's busy share over a window.
struct DrmEngineUse {
    std::string name;
    bool decode = false; // the driver's naming makes it a video decode engine
    unsigned capacity = 1;
    std::optional<double> busy_percent; // 0 to 100; none without two readings of cycles
};

struct DrmProcessUse {
    pid_t pid = 0;
    std::string comm;
    std::optional<uint32_t> uid;
    std::vector<uint64_t> client_ids;
    std::vector<DrmEngineUse> engines;
    std::vector<DrmRegion> memory; // its clients' figures added up
};

struct DrmDeviceUse {
    std::string pdev;
    std::string driver;
    std::vector<DrmEngineUse> engines; // all its clients together
    std::vector<DrmRegion> memory;
    std::vector<DrmProcessUse> processes; // by pid
};

struct DrmUsage {
    double window_ms = 0;
    unsigned unreadable_processes = 0; // of the later reading
    std::vector<DrmDeviceUse> devices; // by pdev
    // The device at that PCI address, or null when no client uses it.
    const DrmDeviceUse *device(const std::string &pdev) const;
};

// Whether a driver's engine of this name decodes video.
bool drm_engine_decodes(const std::string &driver, const std::string &engine);

// The usage between two readings. Time counters absent from the earlier
// reading count from zero (a client opened during the window, or an engine
// the driver leaves out until it is used); cycle counters need both. A
// counter that went back counts as idle. Memory is the later reading's.
DrmUsage drm_usage(const DrmReading &before, const DrmReading &after);

#endif
