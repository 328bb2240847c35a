// SPDX-License-Identifier: MIT
// Status report (-t): each display controller goes to its vendor's monitor.

#include "main.h"

#include <stdio.h>

#include "gpu_status.h"
#include "scan/vendor.h"

// The status monitor of each vendor; other vendors' devices have none.
static const StatusMonitor monitors[] = {
    {VendorKey::amd, false,
     [](const PciDeviceRecord &r, int (*pause)(useconds_t)) { lspci_top_main(r, pause); },
     [](const PciDeviceRecord &r, StatusRun &run, DeviceStatus &e) {
         e.radeon = radeon_collect(r, run.pause);
         radeon_write_diagnostics(*e.radeon);
         run.unreachable = !e.radeon->unreachable.empty();
         e.amdgpu = amdgpu_sysfs(r.address, gpu_sysfs_pci_dir);
     }},
    {VendorKey::jingjia, false, [](const PciDeviceRecord &, int (*)(useconds_t)) { jmgputop(); },
     [](const PciDeviceRecord &, StatusRun &, DeviceStatus &e) { e.jm = jm_status_read(); }},
    {VendorKey::nvidia, false,
     [](const PciDeviceRecord &, int (*)(useconds_t)) {
         nvtop_man();
         puts("GPU nvidia ");
     },
     [](const PciDeviceRecord &, StatusRun &, DeviceStatus &e) {
         e.nvidia = nvml_collect();
         nvml_write_diagnostics(*e.nvidia);
     }},
    {VendorKey::intel, true, [](const PciDeviceRecord &, int (*)(useconds_t)) { puts("GPU intel to do  "); },
     [](const PciDeviceRecord &, StatusRun &run, DeviceStatus &e) {
         e.intel = run.intel.devices[run.next_intel++];
     }},
};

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
    return all;
}

void gpu_top_acquire(const std::vector<PciDeviceRecord> &devices)
{
    for (const PciDeviceRecord &r : devices)
        if (r.base.vendor_id == vendor_info(VendorKey::amd).pci_id)
            radeon_acquire(r);
}

void gpu_top(const std::vector<PciDeviceRecord> &devices, int (*pause)(useconds_t))
{
    printf("number_device:%d \n", (int)devices.size());
    for (const PciDeviceRecord &r : devices)
        if (const StatusMonitor *m = status_monitor(r.base.vendor_id))
            m->text(r, pause);
}

void gpu_top(const std::vector<PciDeviceRecord> &devices)
{
    gpu_top(devices, usleep);
}
