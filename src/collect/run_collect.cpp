// SPDX-License-Identifier: MIT
#include "collect/run_collect.h"

#include <stdio.h>

#include "libtarvio/tarvio_devices.h"

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

namespace {

// When the decoder library ends the process during the self-test, its
// lines still reach standard error on the way out.
void selftest_lines_at_end(const SelfTestFacts &facts)
{
    selftest_print(facts, nullptr, stderr);
}

} // namespace

// Decoders and encoders are collected on every call, the other reports only when ask names them.
// Each goes through timed_collector with a test of its result that suits its type.
DriverPart collect_drivers(const std::vector<PciDeviceRecord> &all_devices,
                           const std::vector<PciDeviceRecord> &table, const DriverAsk &ask,
                           const Roots &roots)
{
    DriverPart p;
    // The full scan is handed over before any collector runs; table serves the diagnosis alone.
    tarvio_devices_from_scan(all_devices);
    std::vector<CollectorHealth> *h = &p.health;
    // An empty list with code 0 still counts as answered.
    const auto answered = [](const CapabilityFacts &f) { return f.code == 0; };
    p.decoders = timed_collector<CapabilityFacts>(h, "decoders", decoders_collect, answered);
    p.encoders = timed_collector<CapabilityFacts>(h, "encoders", encoders_collect, answered);
    if (ask.vdpau)
        p.vdpau = timed_collector<VdpauFacts>(
            h, "vdpau",
            [] {
                VdpauFacts f;
                vdpauinfo_collect(&f);
                return f;
            },
            [](const VdpauFacts &f) { return f.outcome == VdpauFacts::reported; });
    if (ask.vaapi)
        p.vaapi = timed_collector<VaReportFacts>(
            h, "vaapi",
            [] {
                // Opened as a guest: no display is a failure to note, not
                // the end of the run.
                VaReportFacts f;
                va_collect_report(true, &f);
                return f;
            },
            [](const VaReportFacts &f) { return f.outcome.went_on(); });
    // Every stage except unusable passes the test, so a self-test that stopped at another stage
    // still counts.
    if (ask.selftest)
        p.selftest = timed_collector<SelfTestFacts>(
            h, "selftest", [] { return selftest_run(selftest_lines_at_end); },
            [](const SelfTestFacts &f) { return f.reached != SelfTestFacts::Stage::unusable; });
    // diagnose_host is called inside the lambda, so its work belongs to this collector's run.
    if (ask.diagnosis)
        p.diagnosis = timed_collector<Diagnosis>(
            h, "diagnosis",
            [&] { return diagnose(table, diagnose_host(roots)); },
            [](const Diagnosis &) { return true; });
    return p;
}
