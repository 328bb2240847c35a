// SPDX-License-Identifier: MIT
#include "common/main.h"

// The tool's scan: every display controller, with the names the PCI ID
// database gives them and their DRM nodes; the table keeps the first four,
// and the media-device table comes from the same records. No BARs: only
// the Radeon setup reads them, and it probes its own board.
MachineScan scan_machine(const Roots &roots)
{
    MachineScan scan;
    const std::string dir = roots.pci_devices(), dri = roots.dri();
    PciScanOptions options;
    options.dir = dir.c_str();
    options.dri_dir = dri.c_str();
    scan.all = pci_scan(options, &scan.error);
    for (PciDeviceRecord &d : scan.all) {
        if (const char *name = pci_device_get_vendor_name(&d.base)) {
            d.vendor_name = name;
            d.has_vendor_name = true;
        }
        if (const char *name = pci_device_get_device_name(&d.base)) {
            d.device_name = name;
            d.has_device_name = true;
        }
    }
    scan.table.assign(scan.all.begin(),
                      scan.all.begin() + std::min<size_t>(scan.all.size(), MEDIA_DEVICE_MAX));
    sysfs_table_fill(scan.table);
    return scan;
}
