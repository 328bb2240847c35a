// SPDX-License-Identifier: MIT
// The status report's facts: each device goes to its vendor's monitor, and
// the Intel devices and the DRM clients share one window.

#include <algorithm>

#include "value/status_facts.h"

StatusFacts status_collect(const std::vector<PciDeviceRecord> &records, const Roots &roots)
{
    uint64_t (*now)() = roots.steady();
    StatusRun run;
    run.roots = &roots;
    std::vector<I915Device> windowed;
    std::vector<std::string> monitored;
    for (const PciDeviceRecord &r : records)
        if (const StatusMonitor *m = status_monitor(r.base.vendor_id)) {
            monitored.push_back(r.address);
            if (m->windowed)
                windowed.push_back({r.address, r.card.substr(r.card.rfind('/') + 1)});
        }
    // One window for every such device of the run and for the DRM clients
    // of all, when there are any to measure.
    const I915Start intel = i915_start(windowed, roots.pci_devices().c_str());
    std::optional<DrmReading> before;
    bool clients = false;
    if (!monitored.empty()) {
        before = drm_read(roots.proc, now);
        for (const DrmClientCount &c : before->clients)
            clients = clients ||
                      std::find(monitored.begin(), monitored.end(), c.pdev) != monitored.end();
    }
    double window_ms = 0;
    if (!windowed.empty() || clients) {
        const uint64_t start = now();
        roots.pause(gpu_sysfs_window_us);
        window_ms = (double)(now() - start) / 1000.0;
    }
    run.intel = i915_end(intel, window_ms);
    StatusFacts f;
    f.device_count = records.size();
    if (!windowed.empty() || clients)
        f.window_ms = window_ms;
    f.drm_walked = before.has_value();
    if (clients)
        f.drm = drm_usage(*before, drm_read(roots.proc, now));
    else if (before)
        f.drm.unreadable_processes = before->unreadable;
    for (const PciDeviceRecord &r : records) {
        const StatusMonitor *m = status_monitor(r.base.vendor_id);
        if (!m)
            continue;
        DeviceStatus e;
        e.address = r.address;
        e.vendor_id = r.base.vendor_id;
        e.device_id = r.base.device_id;
        m->collect(r, run, e);
        f.devices.push_back(std::move(e));
        if (run.unreachable)
            break;
    }
    f.unreachable = run.unreachable;
    return f;
}

