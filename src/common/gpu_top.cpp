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

static bool is_display(const pci_dev_driver &d)
{
    return (d.base.device_class >> 16) == 0x03;
}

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
bool gpu_top_reached_as_user()
{
    bool all = true;
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (is_display(d) && d.base.vendor_id == amd_vendor && !radeon_reached_as_user(&d.base))
            all = false;
    }
    return all;
}

void gpu_top_acquire()
{
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (is_display(d) && d.base.vendor_id == amd_vendor)
            radeon_acquire(&d.base);
    }
}

void gpu_top()
{
    int8_t n = sysfs_readMediaDevice_number();
    printf("number_device:%d \n", n);
    if (n == 0)
        return;
    for (int8_t i = 0; i != n; i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (!is_display(d))
            continue;
        for (const auto &m : monitors)
            if (m.vendor == d.base.vendor_id)
                m.monitor(d);
    }
}
