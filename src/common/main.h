// SPDX-License-Identifier: MIT
#ifndef TARVIO_MAIN_H
#define TARVIO_MAIN_H

#include <unistd.h>

#include <vector>

#include "sysfs_pcidev.h"

void us_age(const char *progname);
// The tool's scan, once per run: the table's four display controllers with
// their names from the PCI ID database; fills the media-device table too.
std::vector<PciDeviceRecord> scan_machine();
void sysfs_MediaDevice_print(const std::vector<PciDeviceRecord> &devices);
// Status report of every display controller (-t).
void gpu_top(const std::vector<PciDeviceRecord> &devices);
// The same, pausing with `pause` where a monitor waits (tests pass their own).
void gpu_top(const std::vector<PciDeviceRecord> &devices, int (*pause)(useconds_t));
// Whether the status report's monitors reach every board with the user's
// own rights; called with those in effect.
bool gpu_top_reached_as_user(const std::vector<PciDeviceRecord> &devices);
// Opens, ahead of the status report, what its monitors need root for on the
// boards the user does not reach.
void gpu_top_acquire(const std::vector<PciDeviceRecord> &devices);

#endif
