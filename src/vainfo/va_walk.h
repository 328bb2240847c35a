// SPDX-License-Identifier: MIT
// One walk over what a VA-API driver offers: its profiles, the entrypoints
// of each profile, and for a pair the size limits of a configuration. The
// tool's report, the profile name listing and the decoder library's probes
// all walk through here. The walk prints nothing: it ends with a VaOutcome,
// and each user says of it what it must. A driver's counts are input like
// any other: every count it writes back is kept within the room it was
// given, and every list size is checked before it is allocated.
#ifndef TARVIO_VA_WALK_H
#define TARVIO_VA_WALK_H

#include <va/va.h>

#include <functional>
#include <vector>

// Why a walk, or one pair of it, ended.
enum class VaStop {
    none,               // it went on to its end
    no_display,         // no back-end yields a display (guest walks only)
    initialise_failed,  // vaInitialize
    no_entrypoint_list, // the entrypoint list cannot be allocated
    no_profile_list,    // the profile list cannot be allocated
    profiles_failed,    // vaQueryConfigProfiles
    entrypoints_failed, // vaQueryConfigEntrypoints, other than an unsupported profile
    no_image_formats,   // vaMaxNumImageFormats says 0
    config_refused,     // vaCreateConfig
    no_attribute_list,  // a surface attribute list cannot be had
    attributes_failed,  // vaQuerySurfaceAttributes
};

// How a walk or a pair ended: the reason, and for a failed libva call its
// status.
struct VaOutcome {
    VaStop stop = VaStop::none;
    VAStatus status = VA_STATUS_SUCCESS;

    static VaOutcome ended(VaStop why, VAStatus status = VA_STATUS_SUCCESS)
    {
        VaOutcome o;
        o.stop = why;
        o.status = status;
        return o;
    }
    bool went_on() const { return stop == VaStop::none; }
    // The libva call that failed, as the error line names it; null when the
    // walk did not end by a failed call.
    const char *failed_call() const;
    // What ended it: the failed call, or what could not be had; "" for none.
    const char *what() const;
    // vaErrorStr of the status for a failed call, else what went wrong in
    // words; "" for none.
    const char *message() const;
};

// The result code of the report, the name listing and the library's probe
// for an outcome; the codes live here only.
int va_exit_status(const VaOutcome &outcome);

// What the report says of an outcome: the error line of a failed call on
// standard error ("... failed with error code ..., exit", after which the
// program goes on), the message of a list that cannot be allocated on
// standard output, nothing for the other ends.
void va_say_outcome(const VaOutcome &outcome);
// Its standard error part alone: the error line of a failed call.
void va_say_failed_call(const VaOutcome &outcome);

// What is said on standard output, without a line end, when the first
// surface attribute list is too short and is asked for again.
void va_say_grown_list();

// One size limit of a configuration as the driver gave it.
struct VaSizeLimit {
    VASurfaceAttribType type; // MinWidth, MaxWidth, MinHeight or MaxHeight
    int value;                // the attribute's 32-bit integer member
    bool integer;             // the driver typed the value as an integer
};

// The size limits of a configuration, in the driver's order.
struct VaSurfaceLimits {
    std::vector<VaSizeLimit> limits;
    // The first attribute list was too short and was asked for again.
    bool grown = false;

    // The last limit of that type into *value; false (and *value as it was)
    // when the driver gave none. With integer_only, values the driver did
    // not type as integers do not count.
    bool last(VASurfaceAttribType type, unsigned *value, bool integer_only = false) const;
};

// Appends the size limits among count attributes to *limits, in their
// order: the one place that decides which attributes are size limits and
// how their values are read.
void va_take_size_limits(const VASurfaceAttrib *attribs, unsigned count, VaSurfaceLimits *limits);

// What a walk does at each step.
struct VaVisitor {
    // VAProfileNone is asked about like any other profile.
    bool list_none = false;
    // The walk runs inside another program: its display is opened as a guest
    // (va_display.h), so no display ends the walk, not the process.
    bool guest = false;

    // After vaInitialize.
    virtual void initialised(VADisplay, int /*major*/, int /*minor*/) {}
    // After the entrypoint list is allocated.
    virtual void entrypoint_list_ready() {}
    // Each listed profile that is walked, before its entrypoints are asked for.
    virtual void profile(VAProfile) {}
    // Each pair; position counts every entry of the driver's profile list.
    // An outcome that did not go on ends the walk with it.
    virtual VaOutcome pair(VADisplay dpy, int position, VAProfile profile,
                           VAEntrypoint entrypoint) = 0;
    // How the walk ended, told before the display is terminated and closed
    // (either may end the process, as Xlib does on a lost connection).
    virtual void ended(const VaOutcome &) {}

protected:
    ~VaVisitor() = default;
};

// Opens a display, walks it and releases everything, the display included.
VaOutcome va_walk(VaVisitor &visitor);

// The same walk on a display the caller opened: initialises it, walks it and
// terminates it; closing what the display was opened on stays the caller's.
VaOutcome va_walk_display(VADisplay dpy, VaVisitor &visitor);

// Makes a configuration of (profile, entrypoint), hands it to use and
// destroys it again: a driver's configurations are made only to be asked
// about. config_refused when the driver makes none, else use's outcome.
VaOutcome va_with_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                         const std::function<VaOutcome(VAConfigID)> &use);

// Collects the size limits of the surface attributes of a configuration into
// *limits; as va_surface_limits, on a configuration the caller made.
VaOutcome va_config_size_limits(VADisplay dpy, VAConfigID config, VaSurfaceLimits *limits,
                                bool say_grown = false);

// Makes a configuration of (profile, entrypoint), collects the size limits
// of its surface attributes into *limits and destroys the configuration
// again. An outcome that did not go on names what stopped it; *limits then
// holds what was had (grown included). With say_grown, va_say_grown_list
// is said at the moment the list turns out too short, between the two
// queries, for a caller that prints as it goes.
VaOutcome va_surface_limits(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                            VaSurfaceLimits *limits, bool say_grown = false);

#endif
