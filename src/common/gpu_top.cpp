// SPDX-License-Identifier: MIT
// Status report (-t): each display controller goes to its vendor's monitor.

#include "common/main.h"

#include <stdio.h>

#include "value/status_facts.h"
#include "scan/vendor.h"

// The status monitor of each vendor; other vendors' devices have none.
static const StatusMonitor monitors[] = {
    {VendorKey::amd, false,
     [](const PciDeviceRecord &r, const Roots &roots) { lspci_top_main(r, roots.pause); },
     [](const PciDeviceRecord &r, StatusRun &run, DeviceStatus &e) {
         // A board found out of reach still gets its entry, but run.unreachable then makes
         // status_collect stop, so the devices after it in the list are not asked.
         e.radeon = radeon_collect(r, run.roots->pause);
         run.unreachable = !e.radeon->unreachable.empty();
         e.amdgpu = amdgpu_sysfs(r.address, run.roots->pci_devices().c_str());
     }},
    {VendorKey::jingjia, false,
     [](const PciDeviceRecord &, const Roots &roots) { jmgputop(roots.in_proc(jm_status_file).c_str()); },
     [](const PciDeviceRecord &, StatusRun &run, DeviceStatus &e) {
         e.jm = jm_status_read(run.roots->in_proc(jm_status_file).c_str());
     }},
    {VendorKey::nvidia, false,
     [](const PciDeviceRecord &, const Roots &) {
         nvtop_man();
         puts("GPU nvidia ");
     },
     [](const PciDeviceRecord &, StatusRun &, DeviceStatus &e) {
         e.nvidia = nvml_collect();
     }},
    {VendorKey::intel, true, [](const PciDeviceRecord &, const Roots &) { puts("GPU intel to do  "); },
     [](const PciDeviceRecord &, StatusRun &run, DeviceStatus &e) {
         // Results are handed out by position, not by address. status_collect queues the windowed
         // devices in record order and later calls this once for each in that same order: with
         // records AMD, Intel, Intel, the first Intel board takes one result and the second takes
         // the next. A second call for one device, or another order, would give a board its
         // neighbour's figures or run past the end.
         e.intel = run.intel.devices[run.next_intel++];
     }},
};

// The pointer leads into the static table, so nobody frees it. Null stands both for a vendor id
// without an entry and for a known vendor without a monitor; callers skip such devices.
const StatusMonitor *status_monitor(uint16_t vendor)
{
    const VendorInfo *v = vendor_info(vendor);
    for (const StatusMonitor &m : monitors)
        if (v && m.vendor == v->key)
            return &m;
    return nullptr;
}

// Every AMD board is tried, so that each one the user reaches is left out
// of the acquisition.
bool gpu_top_reached_as_user(const std::vector<PciDeviceRecord> &devices)
{
    bool all = true;
    for (const PciDeviceRecord &r : devices)
        if (r.base.vendor_id == vendor_info(VendorKey::amd).pci_id && !radeon_reached_as_user(r))
            all = false;
    // Still true when the list holds no AMD board.
    return all;
}

void gpu_top_acquire(const std::vector<PciDeviceRecord> &devices)
{
    for (const PciDeviceRecord &r : devices)
        if (r.base.vendor_id == vendor_info(VendorKey::amd).pci_id)
            radeon_acquire(r);
}

void gpu_top(const std::vector<PciDeviceRecord> &devices, const Roots &roots)
{
    // The count covers every device passed in, also those the loop below skips for want of a
    // monitor.
    printf("number_device:%d \n", (int)devices.size());
    for (const PciDeviceRecord &r : devices)
        if (const StatusMonitor *m = status_monitor(r.base.vendor_id))
            m->text(r, roots);
}

void status_write_diagnostics(const StatusFacts &facts)
{
    for (const DeviceStatus &d : facts.devices) {
        if (d.radeon)
            radeon_write_diagnostics(*d.radeon);
        if (d.nvidia)
            nvml_write_diagnostics(*d.nvidia);
    }
}
