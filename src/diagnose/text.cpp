// SPDX-License-Identifier: MIT
#include "diagnose/text.h"

#include <stdio.h>

#include <string>

void print_diagnosis(const Diagnosis &d)
{
    printf("Hardware decoding:\n");
    for (const DeviceDiagnosis &dev : d.devices) {
        printf("  %s (%s): ", dev.address.c_str(), dev.driver.empty() ? "no driver" : dev.driver.c_str());
        if (dev.decodes.empty()) {
            printf("none\n");
            continue;
        }
        std::string verdict;
        for (const auto &e : dev.decodes) {
            std::string codecs;
            for (const std::string &c : e.second)
                codecs += (codecs.empty() ? "" : ", ") + c;
            verdict += (verdict.empty() ? "" : "; ") + e.first + " decodes " + codecs;
        }
        printf("%s\n", verdict.c_str());
    }
    if (d.devices.empty())
        printf("  no display controller\n");
    auto show = [](const Finding &f, const std::string &where) {
        if (f.level == Finding::ok)
            return;
        printf("%s %s %s: %s\n", finding_level_name(f.level), f.id.c_str(), where.c_str(),
               f.why.c_str());
        std::string seen;
        for (const auto &kv : f.seen)
            seen += (seen.empty() ? "" : ", ") + kv.first + " " + kv.second;
        printf("  seen: %s\n", seen.c_str());
        printf("  remedy: %s\n", f.remedy.c_str());
    };
    for (const Finding &f : d.machine)
        show(f, "machine");
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            show(f, dev.address);
}
