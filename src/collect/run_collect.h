// SPDX-License-Identifier: MIT
// The collectors of a run: each gathers its part of the run value, timed
// and judged, and prints nothing.
#ifndef TARVIO_RUN_COLLECT_H
#define TARVIO_RUN_COLLECT_H

#include <time.h>

#include "scan/roots.h"
#include "value/run_value.h"

// Which of the driver collectors a run asks for beside the decode and
// encode capabilities, which every --json and --prometheus run gathers.
struct DriverAsk {
    bool vdpau = false, vaapi = false, selftest = false, diagnosis = false;
};

// The collectors that load drivers the user's environment chooses; the
// per-device interface answers about every display controller of the
// tool's own scan, the diagnosis looks at the table's.
DriverPart collect_drivers(const std::vector<PciDeviceRecord> &all_devices,
                           const std::vector<PciDeviceRecord> &table, const DriverAsk &ask,
                           const Roots &roots);

// Seconds on the steady clock since start.
double seconds_since(const struct timespec &start);

// Runs collect, adding to *health how it went: its name, its time, and
// success as judged of what it gathered.
template <typename T, typename Collect, typename Judge>
T timed_collector(std::vector<CollectorHealth> *health, const char *name, Collect collect,
                  Judge judge)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    T value = collect();
    health->push_back({name, judge(value), seconds_since(start)});
    return value;
}

#endif
