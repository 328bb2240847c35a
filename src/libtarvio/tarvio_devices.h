// SPDX-License-Identifier: MIT
// For the tool, which carries the per-device interface: its own scan's
// records, handed over so that the interface does not scan the bus again.
// Not exported from the library.
#ifndef TARVIO_DEVICES_H
#define TARVIO_DEVICES_H

#include <vector>

#include "lspci/sysfs_pcidev.h"

// The display controllers the interface answers about, in place of its own
// scan; records of every display controller, uncapped. Has effect only
// before the first question; later ones keep the devices they have.
void tarvio_devices_from_scan(const std::vector<PciDeviceRecord> &records);

#endif
