// SPDX-License-Identifier: MIT
// The walk over a VA-API driver's profiles, entrypoints and surface
// attributes, shared by the report, the name listing and the decoder probe.

#include "va_walk.h"
#include "va_display.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static thread_local VaFailure last_failure = {nullptr, VA_STATUS_SUCCESS};

VaFailure va_last_failure()
{
    return last_failure;
}

void va_clear_failure()
{
    last_failure = {nullptr, VA_STATUS_SUCCESS};
}

void va_error_line(const char *call, VAStatus status)
{
    last_failure = {call, status};
    fprintf(stderr, "%s failed with error code %d (%s),exit\n", call, status, vaErrorStr(status));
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

// The error line, unless the walk is to stay quiet.
void error_line(bool quiet, const char *call, VAStatus status)
{
    if (!quiet)
        va_error_line(call, status);
}

int walk(VADisplay dpy, VaVisitor &v)
{
    int major = 0, minor = 0;
    VAStatus st = vaInitialize(dpy, &major, &minor);
    if (st != VA_STATUS_SUCCESS) {
        error_line(v.quiet, "vaInitialize", st);
        return 3;
    }
    v.initialised(dpy, major, minor);

    Lists lists;
    const int max_entrypoints = vaMaxNumEntrypoints(dpy);
    lists.entrypoints = alloc_room<VAEntrypoint>(max_entrypoints);
    if (!lists.entrypoints) {
        if (!v.quiet)
            printf("Failed to allocate memory for entrypoint list\n");
        return -1;
    }
    v.entrypoint_list_ready();

    const int max_profiles = vaMaxNumProfiles(dpy);
    lists.profiles = alloc_room<VAProfile>(max_profiles);
    if (!lists.profiles) {
        if (v.profile_list_message && !v.quiet)
            printf("Failed to allocate memory for profile list\n");
        return 5;
    }
    int num_profiles = 0;
    st = vaQueryConfigProfiles(dpy, lists.profiles, &num_profiles);
    if (st != VA_STATUS_SUCCESS) {
        error_line(v.quiet, "vaQueryConfigProfiles", st);
        return 6;
    }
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
        if (st != VA_STATUS_SUCCESS) {
            error_line(v.quiet, "vaQueryConfigEntrypoints", st);
            return 4;
        }
        num_entrypoints = (int)within(num_entrypoints, max_entrypoints);
        for (int j = 0; j < num_entrypoints; j++) {
            int result = 0;
            if (!v.pair(dpy, i, profile, lists.entrypoints[j], &result))
                return result;
        }
    }
    return 0;
}

// The attribute list of a configuration, asked for once more with the
// length the driver names when the first list is too short. Null when the
// walk must end, with *result set; otherwise *count is within the list.
VASurfaceAttrib *query_attribs(VADisplay dpy, VAConfigID config, int num_image_formats,
                               unsigned int *count, int *result, bool quiet)
{
    *result = 0;
    // A negative count from the driver leaves no room to ask with.
    const long long first_room = (long long)num_image_formats + 10;
    if (first_room < 1)
        return nullptr;
    unsigned int room = (unsigned int)first_room;
    VASurfaceAttrib *attribs = alloc_room<VASurfaceAttrib>(room);
    if (!attribs)
        return nullptr;
    unsigned int n = room;
    VAStatus st = vaQuerySurfaceAttributes(dpy, config, attribs, &n);
    if (st == VA_STATUS_ERROR_MAX_NUM_EXCEEDED) {
        if (!quiet)
            printf("waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED");
        free(attribs);
        room = n;
        attribs = alloc_room<VASurfaceAttrib>(room);
        if (!attribs)
            return nullptr;
        n = room;
        st = vaQuerySurfaceAttributes(dpy, config, attribs, &n);
    }
    if (st != VA_STATUS_SUCCESS) {
        error_line(quiet, "vaQuerySurfaceAttributes()", st);
        free(attribs);
        *result = 6;
        return nullptr;
    }
    *count = (unsigned int)within(n, room);
    return attribs;
}

} // namespace

int va_walk(VaVisitor &visitor)
{
    VADisplay dpy = visitor.guest ? va_open_display_as_guest() : va_open_display();
    if (!dpy)
        return 3;
    const int result = va_walk_display(dpy, visitor);
    va_close_display(dpy);
    return result;
}

int va_walk_display(VADisplay dpy, VaVisitor &visitor)
{
    const int result = walk(dpy, visitor);
    vaTerminate(dpy);
    return result;
}

bool va_surface_attribs(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                        const std::function<void(const VASurfaceAttrib &)> &use, int *result,
                        bool quiet)
{
    *result = 0;
    const int num_image_formats = vaMaxNumImageFormats(dpy);
    if (num_image_formats == 0)
        return false;
    VAConfigID config = VA_INVALID_ID;
    const VAStatus st = vaCreateConfig(dpy, profile, entrypoint, nullptr, 0, &config);
    if (st != VA_STATUS_SUCCESS) {
        error_line(quiet, "vaCreateConfig()", st);
        *result = 5;
        return false;
    }
    unsigned int count = 0;
    VASurfaceAttrib *attribs = query_attribs(dpy, config, num_image_formats, &count, result, quiet);
    // The configuration is made only to ask for its limits.
    vaDestroyConfig(dpy, config);
    if (!attribs)
        return false;
    for (unsigned int k = 0; k < count; k++)
        use(attribs[k]);
    free(attribs);
    return true;
}
