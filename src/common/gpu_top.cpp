// SPDX-License-Identifier: MIT
// Status report (-t): each display controller goes to its vendor's monitor.

#include "main.h"

#include <stdint.h>
#include <stdio.h>

#include "extract_tarvio.h"
#include "jm_top.h"
#include "radeontop.h"
#include "sysfs_pcidev.h"

static const uint16_t amd_vendor = 0x1002;

// The status monitor of each vendor; other vendors' devices print nothing.
static const struct {
    uint16_t vendor;
    void (*monitor)(pci_dev_driver &d);
} monitors[] = {
    {amd_vendor, [](pci_dev_driver &d) { lspci_top_main(&d); }},
    {0x0731, [](pci_dev_driver &) { jmgputop(); }},
    {0x10de,
     [](pci_dev_driver &) {
         nvtop_man();
         puts("GPU nvidia ");
     }},
    {0x8086, [](pci_dev_driver &) { puts("GPU intel to do  "); }},
};

// Every AMD board is tried, so that each one the user reaches is left out
// of the acquisition.
bool gpu_top_reached_as_user(const std::vector<PciDeviceRecord> &devices)
{
    bool all = true;
    for (const PciDeviceRecord &r : devices)
        if (r.base.vendor_id == amd_vendor && !radeon_reached_as_user(&r.base))
            all = false;
    return all;
}

void gpu_top_acquire(const std::vector<PciDeviceRecord> &devices)
{
    for (const PciDeviceRecord &r : devices)
        if (r.base.vendor_id == amd_vendor)
            radeon_acquire(&r.base);
}

void gpu_top(const std::vector<PciDeviceRecord> &devices)
{
    const size_t n = devices.size();
    printf("number_device:%d \n", (int)n);
    if (n == 0)
        return;
    for (const PciDeviceRecord &r : devices) {
        pci_dev_driver d = pci_table_entry(r);
        for (const auto &m : monitors)
            if (m.vendor == d.base.vendor_id)
                m.monitor(d);
    }
}
