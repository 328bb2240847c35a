// SPDX-License-Identifier: MIT
// One walk over what a VA-API driver offers: its profiles, the entrypoints
// of each profile, and for a pair the surface attributes of a configuration.
// The tool's report, the profile name listing and the decoder library's
// probe all walk through here. A driver's counts are input like any other:
// every count it writes back is kept within the room it was given, and
// every list size is checked before it is allocated.
#ifndef TARVIO_VA_WALK_H
#define TARVIO_VA_WALK_H

#include <va/va.h>

#include <functional>

// The line for a failed libva call, on standard error. The process goes on
// whatever the line says.
void va_error_line(const char *call, VAStatus status);

// The libva call whose failure this thread reported last through
// va_error_line, for callers that keep failures as data; cleared by
// va_clear_failure. call is null when none failed since.
struct VaFailure {
    const char *call;
    VAStatus status;
};
VaFailure va_last_failure();
void va_clear_failure();

// What a walk does at each step. Result codes end the walk early: 3 failed
// initialisation, -1 no entrypoint list, 5 no profile list, 6 failed profile
// query, 4 failed entrypoint query; pair() chooses its own.
struct VaVisitor {
    // VAProfileNone is asked about like any other profile.
    bool list_none = false;
    // A failed allocation of the profile list is reported on standard output.
    bool profile_list_message = true;
    // The walk runs inside another program: its display is opened as a guest
    // (va_display.h), so no display ends the walk with 3, not the process.
    bool guest = false;
    // The walk prints nothing at all: no error lines, no list messages.
    bool quiet = false;

    // After vaInitialize.
    virtual void initialised(VADisplay, int /*major*/, int /*minor*/) {}
    // After the entrypoint list is allocated.
    virtual void entrypoint_list_ready() {}
    // Each listed profile that is walked, before its entrypoints are asked for.
    virtual void profile(VAProfile) {}
    // Each pair; position counts every entry of the driver's profile list.
    // False ends the walk with *result.
    virtual bool pair(VADisplay dpy, int position, VAProfile profile, VAEntrypoint entrypoint,
                      int *result) = 0;

protected:
    ~VaVisitor() = default;
};

// Opens a display, walks it and releases everything, the display included.
// Returns 0 when the walk completes, or the code that ended it.
int va_walk(VaVisitor &visitor);

// The same walk on a display the caller opened: initialises it, walks it and
// terminates it; closing what the display was opened on stays the caller's.
int va_walk_display(VADisplay dpy, VaVisitor &visitor);

// Makes a configuration of (profile, entrypoint), asks for its surface
// attributes, hands each to use in the driver's order and destroys the
// configuration again. False when the walk must end, with *result: 0 when
// the driver has no image formats or a list cannot be allocated, 5 when the
// configuration is refused, 6 when the attribute query fails. Unless quiet,
// announces on standard output when the first list is too short and is
// grown, and prints the error line of a failed call.
bool va_surface_attribs(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                        const std::function<void(const VASurfaceAttrib &)> &use, int *result,
                        bool quiet = false);

#endif
