// SPDX-License-Identifier: MIT
// What the VA-API report (-a) finds, as data: collected without printing,
// then written out as the report's text or as a document.
#ifndef TARVIO_VAINFO_FACTS_H
#define TARVIO_VAINFO_FACTS_H

#include <va/va.h>

#include <string>
#include <vector>

#include "vainfo/va_walk.h"

struct VaReportFacts {
    // vaInitialize succeeded, with the version it gave.
    bool initialised = false;
    int major = 0, minor = 0;
    // The vendor string was asked for, and the driver's answer when it gave
    // one.
    bool vendor_asked = false, have_vendor = false;
    std::string vendor;
    // The entrypoint list was had: the listing's heading belongs to the report.
    bool listing = false;
    struct Pair {
        int position; // in the driver's profile list, skipped entries counted
        VAProfile profile;
        VAEntrypoint entrypoint;
        VaSurfaceLimits limits;
        // False for the pair the walk ended at: its line has no line end.
        bool complete;
    };
    std::vector<Pair> pairs;
    // How the walk ended (went_on while it still runs); the report's result
    // code follows from it.
    VaOutcome outcome;
};

// Walks the driver of the first display a back-end yields and keeps what it
// finds in *facts as it goes, printing nothing of its own (the back-ends
// print their line). As a guest, no display is the outcome no_display;
// otherwise it ends the process as va_open_display does. Facts left
// unfinished by a process that ended during the walk still render as what
// printing along the way would have shown by then.
void va_collect_report(bool guest, VaReportFacts *facts);

// The report's text for the facts: its lines on standard output and the
// error line of a failed call on standard error, as a run that printed as
// it went printed them, ending where that run ended.
void va_render_report(const VaReportFacts &facts);

#endif
