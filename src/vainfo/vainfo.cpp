// SPDX-License-Identifier: MIT
// VA-API capability report: version, vendor, and each profile and
// entrypoint pair with the surface size limits of a configuration for it;
// collected first, then written out.

#include "vainfo/vainfo.h"
#include "libtarvio/library_lock.h"
#include "vainfo/va_display.h"
#include "vainfo/va_walk.h"
#include "util/exit_hook.h"
#include "util/text.h"
#include "vainfo/vainfo_facts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <va/va.h>
#include <va/va_str.h>

static const char label[] = "vestra-tarvio";

namespace {

// The report's walk, keeping what it finds as it goes: each fact is written
// before the next driver call, so the facts are whole at every call.
struct Collector : VaVisitor {
    VaReportFacts &facts;
    Collector(bool as_guest, VaReportFacts *into) : facts(*into) { guest = as_guest; }

    void initialised(VADisplay va_dpy, int major, int minor) override
    {
        facts.initialised = true;
        facts.major = major;
        facts.minor = minor;
        const char *vendor = vaQueryVendorString(va_dpy);
        facts.vendor_asked = true;
        if (vendor) {
            facts.have_vendor = true;
            facts.vendor = vendor;
        }
    }
    void entrypoint_list_ready() override { facts.listing = true; }
    VaOutcome pair(VADisplay va_dpy, int i, VAProfile profile, VAEntrypoint entrypoint) override
    {
        facts.pairs.push_back({i, profile, entrypoint, VaSurfaceLimits(), false});
        VaReportFacts::Pair &p = facts.pairs.back();
        const VaOutcome o = va_surface_limits(va_dpy, profile, entrypoint, &p.limits);
        p.complete = o.went_on();
        return o;
    }
    void ended(const VaOutcome &outcome) override { facts.outcome = outcome; }
};

// The label of a size limit in the report's lines.
const char *size_label(VASurfaceAttribType type)
{
    switch (type) {
    case VASurfaceAttribMaxWidth: return "MaxWidth";
    case VASurfaceAttribMaxHeight: return "MaxHeight";
    case VASurfaceAttribMinHeight: return "MinHeight";
    case VASurfaceAttribMinWidth: return "MinWidth";
    default: return "";
    }
}

struct NameListing : VaVisitor {
    char *buffer;
    explicit NameListing(char *va_support_profile) : buffer(va_support_profile)
    {
        list_none = true;
        guest = true;
    }
    VaOutcome pair(VADisplay, int, VAProfile profile, VAEntrypoint entrypoint) override
    {
        const char *name = vaProfileStr(profile);
        printf("      %-32s:\t%s\n", name, vaEntrypointStr(entrypoint));
        if (buffer) {
            strcpy(buffer, name);
            strcat(buffer, ",");
        }
        return VaOutcome();
    }
    void ended(const VaOutcome &outcome) override
    {
        // The listing leaves the missing profile list unsaid.
        if (outcome.stop != VaStop::no_profile_list)
            va_say_outcome(outcome);
    }
};

} // namespace

void va_collect_report(bool guest, VaReportFacts *facts)
{
    Collector collector(guest, facts);
    va_walk(collector);
}

void va_render_report(const VaReportFacts &f)
{
    if (f.initialised)
        printf("%s: VA-API version: %d.%d \n", label, f.major, f.minor);
    if (f.vendor_asked)
        printf("%s: va Driver version: %s\n", label,
               f.have_vendor ? terminal_text(f.vendor).c_str() : "<unknown>");
    if (f.listing)
        printf("%s: Supported profile and entrypoints\n", label);
    for (const VaReportFacts::Pair &p : f.pairs) {
        printf("\t%d,   %-32s <-->\t%-21s ,", p.position, vaProfileStr(p.profile),
               vaEntrypointStr(p.entrypoint));
        if (p.limits.grown)
            va_say_grown_list();
        for (const VaSizeLimit &l : p.limits.limits)
            printf("%s: %-5d ,", size_label(l.type), l.value);
        if (p.complete)
            printf("\n");
    }
    va_say_outcome(f.outcome);
}

int va_main(void)
{
    // When the process ends during the walk (a driver that exits, Xlib on a
    // lost X connection, no display at all), what was found by then is
    // written out first.
    VaReportFacts facts;
    {
        const ExitHook hook([&] { va_render_report(facts); });
        va_collect_report(false, &facts);
    }
    va_render_report(facts);
    return va_exit_status(facts.outcome);
}

int va_getMaxNumProfile(void)
{
    LibraryLock lock;
    if (!lock.owned())
        return 0;
    // Other programs call this one: no display is an answer, not an end.
    VADisplay va_dpy = va_open_display_as_guest();
    if (!va_dpy)
        return 0;
    int major_version = 0, minor_version = 0;
    VAStatus va_status = vaInitialize(va_dpy, &major_version, &minor_version);
    int max_num = 0;
    if (va_status != VA_STATUS_SUCCESS) {
        va_say_outcome(VaOutcome::ended(VaStop::initialise_failed, va_status));
    } else {
        (void)vaQueryVendorString(va_dpy);
        max_num = vaMaxNumEntrypoints(va_dpy);
    }
    vaTerminate(va_dpy);
    va_close_display(va_dpy);
    return max_num;
}

int vainfo_getNameProfile(char *va_support_profile)
{
    LibraryLock lock;
    // A nested call finds nothing there, as without a display.
    if (!lock.owned())
        return va_exit_status(VaOutcome::ended(VaStop::no_display));
    NameListing listing(va_support_profile);
    return va_exit_status(va_walk(listing));
}
