// SPDX-License-Identifier: MIT
#include "diagnose/text.h"

#include <stdio.h>

#include <string>

#include "util/text.h"

namespace {

// One line of the report. Names of files, modules, drivers and packages and
// the values of variables are the host's, so what a terminal would act on
// in them is replaced.
void say(const std::string &line)
{
    printf("%s\n", terminal_text(line).c_str());
}

} // namespace

void print_diagnosis(const Diagnosis &d)
{
    printf("Hardware decoding:\n");
    for (const DeviceDiagnosis &dev : d.devices) {
        std::string line =
            "  " + dev.address + " (" + (dev.driver.empty() ? "no driver" : dev.driver) + "): ";
        if (dev.decodes.empty()) {
            say(line + "none");
            continue;
        }
        std::string verdict;
        for (const auto &e : dev.decodes) {
            std::string codecs;
            for (const std::string &c : e.second)
                codecs += (codecs.empty() ? "" : ", ") + c;
            verdict += (verdict.empty() ? "" : "; ") + e.first + " decodes " + codecs;
        }
        say(line + verdict);
    }
    if (d.devices.empty())
        printf("  no display controller\n");
    auto show = [](const Finding &f, const std::string &where) {
        if (f.level == Finding::ok)
            return;
        say(std::string(finding_level_name(f.level)) + " " + f.id + " " + where + ": " + f.why);
        std::string seen;
        for (const auto &kv : f.seen)
            seen += (seen.empty() ? "" : ", ") + kv.first + " " + kv.second;
        say("  seen: " + seen);
        say("  remedy: " + f.remedy);
    };
    for (const Finding &f : d.machine)
        show(f, "machine");
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            show(f, dev.address);
}
