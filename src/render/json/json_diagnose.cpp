// SPDX-License-Identifier: MIT
// The diagnosis (--diagnose) as a member of the document.

#include "diagnose/findings.h"
#include "render/json/json_report.h"

namespace {

// Turns a diagnosis into JSON: a findings list for the machine, one for each device, and totals
// over them all. findings_json writes the lists, while the counter in json_diagnosis runs over the
// same findings, so the totals match what the lists show.
Json findings_json(const std::vector<Finding> &findings)
{
    Json list = Json::array();
    for (const Finding &f : findings) {
        Json j;
        j["id"] = f.id;
        j["level"] = finding_level_name(f.level);
        // Started as an object, so a finding with nothing seen gives {} and not null.
        Json seen = Json::object();
        for (const auto &kv : f.seen)
            seen[kv.first] = kv.second;
        j["seen"] = seen;
        if (!f.why.empty())
            j["why"] = f.why;
        if (!f.remedy.empty())
            j["remedy"] = f.remedy;
        list.push_back(j);
    }
    return list;
}

} // namespace

Json json_diagnosis(const Diagnosis &d)
{
    Json out;
    size_t problems = 0, warnings = 0;
    auto count = [&](const std::vector<Finding> &fs) {
        for (const Finding &f : fs) {
            // Each comparison adds 1 or 0, and a finding of another level enters neither total.
            problems += f.level == Finding::problem;
            warnings += f.level == Finding::warning;
        }
    };
    count(d.machine);
    Json devices = Json::array();
    for (const DeviceDiagnosis &dev : d.devices) {
        count(dev.findings);
        Json j;
        j["pci_address"] = dev.address;
        if (!dev.driver.empty())
            j["driver"] = dev.driver;
        if (!dev.render_node.empty())
            j["render_node"] = dev.render_node;
        Json decodes = Json::array();
        for (const auto &e : dev.decodes)
            decodes.push_back({{"api", e.first}, {"codecs", e.second}});
        j["decodes"] = decodes;
        // Code 0 leaves the error out; decodes and findings are written either way.
        if (dev.code != 0)
            j["error"] = json_error("tarvio_decoders", dev.code, dev.code_text);
        j["findings"] = findings_json(dev.findings);
        devices.push_back(j);
    }
    out["verdict"] = finding_level_name(d.verdict());
    out["problems"] = problems;
    out["warnings"] = warnings;
    out["machine"] = {{"findings", findings_json(d.machine)}};
    out["devices"] = devices;
    return out;
}
