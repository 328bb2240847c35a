// SPDX-License-Identifier: MIT
#ifndef TARVIO_MAIN_H
#define TARVIO_MAIN_H

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "scan/roots.h"
#include "lspci/sysfs_pcidev.h"

void us_age(const char *progname);
// The tool's scan, once per run: every display controller with its names
// from the PCI ID database, the table's first four of them, and the scan's
// error (a configuration that could not be read); fills the media-device
// table too.
struct MachineScan {
    std::vector<PciDeviceRecord> table, all;
    int error = 0;
};
MachineScan scan_machine(const Roots &roots);
void sysfs_MediaDevice_print(const std::vector<PciDeviceRecord> &devices);
// Status report of every display controller (-t), through the roots given.
void gpu_top(const std::vector<PciDeviceRecord> &devices, const Roots &roots);
// Whether the status report's monitors reach every board with the user's
// own rights; called with those in effect.
bool gpu_top_reached_as_user(const std::vector<PciDeviceRecord> &devices);
// Opens, ahead of the status report, what its monitors need root for on the
// boards the user does not reach.
void gpu_top_acquire(const std::vector<PciDeviceRecord> &devices);

#endif
