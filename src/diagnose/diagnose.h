// SPDX-License-Identifier: MIT
// --diagnose: why hardware decoding is or is not used on this machine. What
// the checks read is gathered first (diagnose/input.h), then the checks run
// as rules over it (diagnose/rules.h); each gives a finding
// (diagnose/findings.h).
#ifndef TARVIO_DIAGNOSE_DIAGNOSE_H
#define TARVIO_DIAGNOSE_DIAGNOSE_H

#include <vector>

#include "diagnose/findings.h"
#include "diagnose/input.h"
#include "diagnose/text.h"

// Gathers and runs every check. Loads the video drivers (through the
// per-device interface), so it runs where the other driver reports run.
Diagnosis diagnose(const std::vector<PciDeviceRecord> &devices, const DiagnoseHost &host);

#endif
