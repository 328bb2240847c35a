// SPDX-License-Identifier: MIT
// The GPU vendors the tool knows, by PCI vendor id: how they are named, and
// what a user needs to decode on their devices under Debian.
#ifndef TARVIO_SCAN_VENDOR_H
#define TARVIO_SCAN_VENDOR_H

#include <stdint.h>

enum class VendorKey { amd, intel, nvidia, jingjia };

struct VendorInfo {
    uint16_t pci_id;
    VendorKey key;
    const char *name;
    // The kernel driver family its devices need, as a user searches for it;
    // null where the tool knows none.
    const char *driver_family;
    // The VA-API drivers (libva's names) of its open kernel drivers, the
    // first the one for current hardware, each with a note of the boards it
    // is for ("" for all); name null past the last.
    struct VaDriver {
        const char *name, *note;
    } va_drivers[2];
    // A proprietary kernel driver and the VA-API driver that goes with it;
    // null when there is none.
    const char *proprietary_driver, *proprietary_va_driver;
    // What to do when a generation's codec is missing, with the open
    // drivers and with the proprietary one.
    const char *newer_codecs_remedy, *newer_codecs_remedy_proprietary;
};

// The vendor of a PCI vendor id; null for one the tool does not know.
const VendorInfo *vendor_info(uint16_t pci_id);
const VendorInfo &vendor_info(VendorKey key);

#endif
