// SPDX-License-Identifier: MIT
// The walk over a VA-API driver's profiles, entrypoints and surface
// attributes, shared by the report, the name listing and the decoder
// probes, and what is said of the way it ended.

#include "vainfo/va_walk.h"
#include "vainfo/va_display.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// One row per way to end: what the documents name, the result code, the
// words when no libva status gives them, and where the text report says it.
struct StopRow {
    VaStop stop;
    const char *what;
    int exit_status;
    const char *words; // null: vaErrorStr of the status
    enum { silent, error_line, stdout_line } said;
};

const StopRow stop_rows[] = {
    {VaStop::none, "", 0, "", StopRow::silent},
    {VaStop::no_display, "va_open_display", 3, "no VA display could be opened", StopRow::silent},
    {VaStop::initialise_failed, "vaInitialize", 3, nullptr, StopRow::error_line},
    {VaStop::no_entrypoint_list, "entrypoint list", -1,
     "Failed to allocate memory for entrypoint list", StopRow::stdout_line},
    {VaStop::no_profile_list, "profile list", 5, "Failed to allocate memory for profile list",
     StopRow::stdout_line},
    {VaStop::profiles_failed, "vaQueryConfigProfiles", 6, nullptr, StopRow::error_line},
    {VaStop::entrypoints_failed, "vaQueryConfigEntrypoints", 4, nullptr, StopRow::error_line},
    {VaStop::no_image_formats, "vaMaxNumImageFormats", 0, "the driver has no image formats",
     StopRow::silent},
    {VaStop::config_refused, "vaCreateConfig()", 5, nullptr, StopRow::error_line},
    {VaStop::no_attribute_list, "surface attribute list", 0, "no memory for the list",
     StopRow::silent},
    {VaStop::attributes_failed, "vaQuerySurfaceAttributes()", 6, nullptr, StopRow::error_line},
};

const StopRow &row_of(VaStop stop)
{
    for (const StopRow &r : stop_rows)
        if (r.stop == stop)
            return r;
    return stop_rows[0];
}

} // namespace

const char *VaOutcome::failed_call() const
{
    const StopRow &r = row_of(stop);
    return r.words ? nullptr : r.what;
}

const char *VaOutcome::what() const
{
    return row_of(stop).what;
}

const char *VaOutcome::message() const
{
    const StopRow &r = row_of(stop);
    return r.words ? r.words : vaErrorStr(status);
}

int va_exit_status(const VaOutcome &outcome)
{
    return row_of(outcome.stop).exit_status;
}

void va_say_failed_call(const VaOutcome &outcome)
{
    const StopRow &r = row_of(outcome.stop);
    if (r.said == StopRow::error_line)
        fprintf(stderr, "%s failed with error code %d (%s),exit\n", r.what, outcome.status,
                vaErrorStr(outcome.status));
}

void va_say_outcome(const VaOutcome &outcome)
{
    va_say_failed_call(outcome);
    const StopRow &r = row_of(outcome.stop);
    if (r.said == StopRow::stdout_line)
        printf("%s\n", r.words);
}

void va_say_grown_list()
{
    printf("waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED");
}

void va_take_size_limits(const VASurfaceAttrib *attribs, unsigned count, VaSurfaceLimits *limits)
{
    for (unsigned k = 0; k < count; k++) {
        const VASurfaceAttrib &a = attribs[k];
        switch (a.type) {
        case VASurfaceAttribMinWidth:
        case VASurfaceAttribMaxWidth:
        case VASurfaceAttribMinHeight:
        case VASurfaceAttribMaxHeight:
            limits->limits.push_back(
                {a.type, a.value.value.i, a.value.type == VAGenericValueTypeInteger});
            break;
        default: break;
        }
    }
}

bool VaSurfaceLimits::last(VASurfaceAttribType type, unsigned *value, bool integer_only) const
{
    bool found = false;
    for (const VaSizeLimit &l : limits) {
        if (l.type != type || (integer_only && !l.integer))
            continue;
        *value = (unsigned)l.value;
        found = true;
    }
    return found;
}

namespace {

// Room for n entries, zeroed; nonsense below 1 still gets one entry so that
// the driver is always handed a list. Null when the size cannot be
// represented (n comes from the driver and size_t may be 32-bit) or the
// memory is not there.
template <typename T> T *alloc_room(long long n)
{
    if (n < 1)
        n = 1;
    if ((unsigned long long)n > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(calloc((size_t)n, sizeof(T)));
}

// A count the driver wrote back, kept within the room it was given.
long long within(long long count, long long room)
{
    if (count < 0 || room < 0)
        return 0;
    return count < room ? count : room;
}

struct Lists {
    VAEntrypoint *entrypoints = nullptr;
    VAProfile *profiles = nullptr;
    ~Lists()
    {
        free(entrypoints);
        free(profiles);
    }
};

VaOutcome walk(VADisplay dpy, VaVisitor &v)
{
    int major = 0, minor = 0;
    VAStatus st = vaInitialize(dpy, &major, &minor);
    if (st != VA_STATUS_SUCCESS)
        return VaOutcome::ended(VaStop::initialise_failed, st);
    v.initialised(dpy, major, minor);

    Lists lists;
    const int max_entrypoints = vaMaxNumEntrypoints(dpy);
    lists.entrypoints = alloc_room<VAEntrypoint>(max_entrypoints);
    if (!lists.entrypoints)
        return VaOutcome::ended(VaStop::no_entrypoint_list);
    v.entrypoint_list_ready();

    const int max_profiles = vaMaxNumProfiles(dpy);
    lists.profiles = alloc_room<VAProfile>(max_profiles);
    if (!lists.profiles)
        return VaOutcome::ended(VaStop::no_profile_list);
    int num_profiles = 0;
    st = vaQueryConfigProfiles(dpy, lists.profiles, &num_profiles);
    if (st != VA_STATUS_SUCCESS)
        return VaOutcome::ended(VaStop::profiles_failed, st);
    num_profiles = (int)within(num_profiles, max_profiles);

    for (int i = 0; i < num_profiles; i++) {
        const VAProfile profile = lists.profiles[i];
        if (profile == VAProfileNone && !v.list_none)
            continue;
        v.profile(profile);
        int num_entrypoints = 0;
        st = vaQueryConfigEntrypoints(dpy, profile, lists.entrypoints, &num_entrypoints);
        if (st == VA_STATUS_ERROR_UNSUPPORTED_PROFILE)
            continue;
        if (st != VA_STATUS_SUCCESS)
            return VaOutcome::ended(VaStop::entrypoints_failed, st);
        num_entrypoints = (int)within(num_entrypoints, max_entrypoints);
        for (int j = 0; j < num_entrypoints; j++) {
            const VaOutcome o = v.pair(dpy, i, profile, lists.entrypoints[j]);
            if (!o.went_on())
                return o;
        }
    }
    return VaOutcome();
}

// The attribute list of a configuration, asked for once more with the
// length the driver names when the first list is too short. Null when the
// walk must end, with *outcome set; otherwise *count is within the list.
VASurfaceAttrib *query_attribs(VADisplay dpy, VAConfigID config, int num_image_formats,
                               unsigned int *count, bool *grown, bool say_grown,
                               VaOutcome *outcome)
{
    // A negative count from the driver leaves no room to ask with.
    const long long first_room = (long long)num_image_formats + 10;
    if (first_room < 1) {
        *outcome = VaOutcome::ended(VaStop::no_attribute_list);
        return nullptr;
    }
    unsigned int room = (unsigned int)first_room;
    VASurfaceAttrib *attribs = alloc_room<VASurfaceAttrib>(room);
    if (!attribs) {
        *outcome = VaOutcome::ended(VaStop::no_attribute_list);
        return nullptr;
    }
    unsigned int n = room;
    VAStatus st = vaQuerySurfaceAttributes(dpy, config, attribs, &n);
    if (st == VA_STATUS_ERROR_MAX_NUM_EXCEEDED) {
        *grown = true;
        if (say_grown)
            va_say_grown_list();
        free(attribs);
        room = n;
        attribs = alloc_room<VASurfaceAttrib>(room);
        if (!attribs) {
            *outcome = VaOutcome::ended(VaStop::no_attribute_list);
            return nullptr;
        }
        n = room;
        st = vaQuerySurfaceAttributes(dpy, config, attribs, &n);
    }
    if (st != VA_STATUS_SUCCESS) {
        free(attribs);
        *outcome = VaOutcome::ended(VaStop::attributes_failed, st);
        return nullptr;
    }
    *count = (unsigned int)within(n, room);
    return attribs;
}

} // namespace

VaOutcome va_walk(VaVisitor &visitor)
{
    VADisplay dpy = visitor.guest ? va_open_display_as_guest() : va_open_display();
    if (!dpy) {
        const VaOutcome outcome = VaOutcome::ended(VaStop::no_display);
        visitor.ended(outcome);
        return outcome;
    }
    const VaOutcome outcome = va_walk_display(dpy, visitor);
    va_close_display(dpy);
    return outcome;
}

VaOutcome va_walk_display(VADisplay dpy, VaVisitor &visitor)
{
    const VaOutcome outcome = walk(dpy, visitor);
    visitor.ended(outcome);
    vaTerminate(dpy);
    return outcome;
}

VaOutcome va_with_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                         const std::function<VaOutcome(VAConfigID)> &use)
{
    VAConfigID config = VA_INVALID_ID;
    const VAStatus st = vaCreateConfig(dpy, profile, entrypoint, nullptr, 0, &config);
    if (st != VA_STATUS_SUCCESS)
        return VaOutcome::ended(VaStop::config_refused, st);
    const VaOutcome outcome = use(config);
    vaDestroyConfig(dpy, config);
    return outcome;
}

VaOutcome va_config_size_limits(VADisplay dpy, VAConfigID config, VaSurfaceLimits *limits,
                                bool say_grown)
{
    const int num_image_formats = vaMaxNumImageFormats(dpy);
    if (num_image_formats == 0)
        return VaOutcome::ended(VaStop::no_image_formats);
    unsigned int count = 0;
    VaOutcome outcome;
    VASurfaceAttrib *attribs =
        query_attribs(dpy, config, num_image_formats, &count, &limits->grown, say_grown, &outcome);
    if (!attribs)
        return outcome;
    va_take_size_limits(attribs, count, limits);
    free(attribs);
    return outcome;
}

VaOutcome va_surface_limits(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                            VaSurfaceLimits *limits, bool say_grown)
{
    // Without image formats no configuration is made at all.
    if (vaMaxNumImageFormats(dpy) == 0)
        return VaOutcome::ended(VaStop::no_image_formats);
    return va_with_config(dpy, profile, entrypoint, [&](VAConfigID config) {
        return va_config_size_limits(dpy, config, limits, say_grown);
    });
}
