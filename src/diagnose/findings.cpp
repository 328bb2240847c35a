// SPDX-License-Identifier: MIT
#include "diagnose/findings.h"

#include <algorithm>

// Folds levels with std::max, which relies on the enum rising with severity; starting from ok
// makes an empty list ok. The verdict folds the machine's findings with each device's, so one
// problem anywhere decides it.
Finding::Level worst_level(const std::vector<Finding> &findings)
{
    Finding::Level worst = Finding::ok;
    for (const Finding &f : findings)
        worst = std::max(worst, f.level);
    return worst;
}

Finding::Level Diagnosis::verdict() const
{
    Finding::Level worst = worst_level(machine);
    for (const DeviceDiagnosis &d : devices)
        worst = std::max(worst, worst_level(d.findings));
    return worst;
}

const char *finding_level_name(Finding::Level level)
{
    switch (level) {
    case Finding::ok: return "ok";
    case Finding::warning: return "warning";
    case Finding::problem: return "problem";
    }
    return "unknown";
}
