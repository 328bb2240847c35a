// SPDX-License-Identifier: MIT
// What the diagnosis concludes: per check a finding with a stable
// identifier, a level, what was seen, why it matters for hardware decoding
// and what to do about it on Debian.
#ifndef TARVIO_DIAGNOSE_FINDINGS_H
#define TARVIO_DIAGNOSE_FINDINGS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct Finding {
    // Ordered: a later level is worse. The metrics give these numbers.
    enum Level { ok = 0, warning = 1, problem = 2 };
    std::string id;
    Level level = ok;
    // The facts the finding rests on, in the order they are told.
    std::vector<std::pair<std::string, std::string>> seen;
    std::string why;    // empty for an ok finding
    std::string remedy; // empty for an ok finding
};

struct DeviceDiagnosis {
    std::string address, driver, render_node;
    uint16_t vendor_id = 0, device_id = 0;
    // What the per-device interface answered: its code, and per video
    // interface the codec families it decodes, in the order first found.
    int code = 0;
    std::string code_text;
    std::vector<std::pair<std::string, std::vector<std::string>>> decodes;
    std::vector<Finding> findings;
};

struct Diagnosis {
    std::vector<DeviceDiagnosis> devices;
    std::vector<Finding> machine;
    // The worst level of every finding.
    Finding::Level verdict() const;
    bool any_problem() const { return verdict() == Finding::problem; }
};

// The verdict of a list of findings: the worst level among them, ok for none.
Finding::Level worst_level(const std::vector<Finding> &findings);

const char *finding_level_name(Finding::Level level);

#endif
