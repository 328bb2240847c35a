// SPDX-License-Identifier: MIT
#include <stdio.h>

#include "main.h"

// The tool's scan: the table's four display controllers, with the names
// the PCI ID database gives them and their DRM nodes. The media-device
// table comes from the same records. No BARs: only the Radeon setup reads
// them, and it probes its own board.
std::vector<PciDeviceRecord> scan_machine()
{
    PciScanOptions options;
    options.max_devices = MEDIA_DEVICE_MAX;
    int err = 0;
    std::vector<PciDeviceRecord> devices = pci_scan(options, &err);
    if (err)
        printf("error sysfs_pci_device_linux_read \n");
    sysfs_table_fill(devices);
    for (PciDeviceRecord &d : devices) {
        if (const char *name = pci_device_get_vendor_name(&d.base)) {
            d.vendor_name = name;
            d.has_vendor_name = true;
        }
        if (const char *name = pci_device_get_device_name(&d.base)) {
            d.device_name = name;
            d.has_device_name = true;
        }
    }
    return devices;
}

