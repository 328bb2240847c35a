// SPDX-License-Identifier: MIT
#include "diagnose/diagnose.h"

#include "diagnose/rules.h"

// Gathers the whole input before the rules turn it into the Diagnosis.
Diagnosis diagnose(const std::vector<PciDeviceRecord> &devices, const DiagnoseHost &host)
{
    return diagnose_rules(gather_diagnose_input(devices, host));
}
