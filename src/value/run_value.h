// SPDX-License-Identifier: MIT
// Everything one run of the tool learned, as one plain value: the device
// records, what each collector gathered, and how each collector fared.
// Collectors fill it and never print; the JSON document and the metrics are
// rendered from it alone.
#ifndef TARVIO_RUN_VALUE_H
#define TARVIO_RUN_VALUE_H

#include <optional>
#include <string>
#include <vector>

#include "value/capability_facts.h"
#include "common/dec_test.h"
#include "diagnose/diagnose.h"
#include "value/status_facts.h"
#include "queryinfo/gpulib.h"
#include "lspci/sysfs_pcidev.h"
#include "vainfo/vainfo_facts.h"
#include "vdpauinfo/vdpauinfo_facts.h"

// How one collector fared: whether it gathered what it set out to (its
// part of the document holds no error), and how long it took, when that is
// known.
struct CollectorHealth {
    std::string name; // "decoders", "vaapi", "status", ...
    bool success = true;
    std::optional<double> seconds;
};

// A failure as data: what failed, its code when it has one, and why.
struct RunFailure {
    std::string what, message;
    std::optional<long long> code;
};

// What the collectors that load drivers gather. They run in a child
// process while the tool holds descriptors opened with its owner's rights;
// this part comes back from there as data and is checked before use.
struct DriverPart {
    std::optional<CapabilityFacts> decoders, encoders;
    std::optional<VdpauFacts> vdpau;
    std::optional<VaReportFacts> vaapi;
    std::optional<SelfTestFacts> selftest;
    std::optional<Diagnosis> diagnosis;
    std::vector<CollectorHealth> health; // of the collectors above, in run order
};

struct RunValue {
    std::string version; // the tool's, without the word "version"
    // The table's display controllers (at most four), and every display
    // controller of the scan (what a driver's answer may name).
    std::vector<PciDeviceRecord> devices, all_devices;

    DriverPart drivers;
    // The child that ran the driver collectors failed: its error, which
    // stands in every driver member the run asked for.
    std::optional<RunFailure> driver_failure;
    int driver_status = 0; // the status such a failure ends the run with
    // Which driver members the run asked for.
    bool want_vdpau = false, want_vaapi = false, want_selftest = false, want_diagnosis = false;

    std::optional<StatusFacts> status;
    std::optional<DbListing> database;
    std::optional<std::string> query_text;
    std::optional<DbQuery> query;

    // Every collector that ran, in run order.
    std::vector<CollectorHealth> health;
    // How long the run took to gather its facts, when it was measured.
    double seconds = 0;

    // The run gathered every report it counts (the decode capabilities, the
    // child's reply, the status).
    bool complete() const;
    // The status the run ends with: the failed child's; else 1 where the
    // text run ends with 1 (no VA display, a board out of reach); else 2
    // when the diagnosis found a problem; else 0.
    int exit_status() const;
};

#endif
