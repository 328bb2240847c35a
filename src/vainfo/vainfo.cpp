// SPDX-License-Identifier: MIT
// VA-API capability report: version, vendor, and each profile and
// entrypoint pair with the surface size limits of a configuration for it.

#include "vainfo.h"
#include "va_display.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <va/va.h>
#include <va/va_str.h>

static const char label[] = "vestra-tarvio";

static void va_error(const char *call, VAStatus va_status)
{
    fprintf(stderr, "%s failed with error code %d (%s),exit\n", call, va_status,
            vaErrorStr(va_status));
}

// Room for n entries (a driver's maximum; nonsense below 0 counts as 0).
template <typename T> static T *alloc_list(int n)
{
    return static_cast<T *>(calloc(n > 0 ? (size_t)n : 1, sizeof(T)));
}

// A count the driver wrote back, kept within the room it was given: a
// driver may report more entries than it announced.
static int clamp_count(int count, int room)
{
    if (count < 0)
        return 0;
    return count < room ? count : (room > 0 ? room : 0);
}

static void release(VADisplay va_dpy, VAEntrypoint *entrypoints, VAProfile *profile_list)
{
    free(entrypoints);
    free(profile_list);
    vaTerminate(va_dpy);
    va_close_display(va_dpy);
}

static void print_size_field(const VASurfaceAttrib &attrib)
{
    const int value = attrib.value.value.i;
    switch (attrib.type) {
    case VASurfaceAttribMaxWidth: printf("MaxWidth: %-5d ,", value); break;
    case VASurfaceAttribMaxHeight: printf("MaxHeight: %-5d ,", value); break;
    case VASurfaceAttribMinHeight: printf("MinHeight: %-5d ,", value); break;
    case VASurfaceAttribMinWidth: printf("MinWidth: %-5d ,", value); break;
    default: break;
    }
}

// Surface attributes of a configuration, asked for once more with a longer
// array when the driver says the first one was too short. Returns false when
// the report must end, with *ret_val set.
static bool query_surface_attribs(VADisplay va_dpy, VAConfigID config, int num_image_formats,
                                  VASurfaceAttrib **attribs_out, unsigned int *count_out,
                                  int *ret_val)
{
    // A negative count from the driver leaves no room to ask with.
    const long long first_room = (long long)num_image_formats + 10;
    unsigned int room = first_room > 0 ? (unsigned int)first_room : 0;
    VASurfaceAttrib *surface_attribs =
        room ? static_cast<VASurfaceAttrib *>(calloc(room, sizeof *surface_attribs)) : nullptr;
    if (!surface_attribs) {
        *ret_val = 0;
        return false;
    }
    unsigned int num_surface_attribs = room;
    VAStatus va_status = vaQuerySurfaceAttributes(va_dpy, config, surface_attribs, &num_surface_attribs);
    if (va_status == VA_STATUS_ERROR_MAX_NUM_EXCEEDED) {
        printf("waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED");
        free(surface_attribs);
        room = num_surface_attribs;
        surface_attribs = nullptr;
        if (static_cast<size_t>(room) <= SIZE_MAX / sizeof *surface_attribs)
            surface_attribs =
                static_cast<VASurfaceAttrib *>(calloc(room ? room : 1, sizeof *surface_attribs));
        if (!surface_attribs) {
            *ret_val = 0;
            return false;
        }
        num_surface_attribs = room;
        va_status = vaQuerySurfaceAttributes(va_dpy, config, surface_attribs, &num_surface_attribs);
    }
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaQuerySurfaceAttributes()", va_status);
        free(surface_attribs);
        *ret_val = 6;
        return false;
    }
    *attribs_out = surface_attribs;
    *count_out = num_surface_attribs < room ? num_surface_attribs : room;
    return true;
}

// One line of the report. Returns false when the report must end, with
// *ret_val set.
static bool report_pair(VADisplay va_dpy, int i, VAProfile profile, VAEntrypoint entrypoint,
                        int *ret_val)
{
    printf("\t%d,   %-32s <-->\t%-21s ,", i, vaProfileStr(profile), vaEntrypointStr(entrypoint));

    VAConfigID vpp_config_id = VA_INVALID_ID;
    const int num_image_formats = vaMaxNumImageFormats(va_dpy);
    if (num_image_formats == 0) {
        *ret_val = 0;
        return false;
    }
    VAStatus va_status = vaCreateConfig(va_dpy, profile, entrypoint, nullptr, 0, &vpp_config_id);
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaCreateConfig()", va_status);
        *ret_val = 5;
        return false;
    }

    VASurfaceAttrib *surface_attribs = nullptr;
    unsigned int num_surface_attribs = 0;
    const bool ok = query_surface_attribs(va_dpy, vpp_config_id, num_image_formats,
                                          &surface_attribs, &num_surface_attribs, ret_val);
    // The configuration was only made to ask for its limits.
    vaDestroyConfig(va_dpy, vpp_config_id);
    if (!ok)
        return false;
    for (unsigned int k = 0; k < num_surface_attribs; k++)
        print_size_field(surface_attribs[k]);
    free(surface_attribs);
    printf("\n");
    return true;
}

static int report(VADisplay va_dpy, VAEntrypoint **entrypoints_out, VAProfile **profile_list_out)
{
    int major_version = 0, minor_version = 0;
    VAStatus va_status = vaInitialize(va_dpy, &major_version, &minor_version);
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaInitialize", va_status);
        return 3;
    }
    printf("%s: VA-API version: %d.%d \n", label, major_version, minor_version);
    const char *vendor = vaQueryVendorString(va_dpy);
    printf("%s: va Driver version: %s\n", label, vendor ? vendor : "<unknown>");

    const int max_entrypoints = vaMaxNumEntrypoints(va_dpy);
    VAEntrypoint *entrypoints = *entrypoints_out = alloc_list<VAEntrypoint>(max_entrypoints);
    if (!entrypoints) {
        printf("Failed to allocate memory for entrypoint list\n");
        return -1;
    }
    printf("%s: Supported profile and entrypoints\n", label);

    const int max_profiles = vaMaxNumProfiles(va_dpy);
    VAProfile *profile_list = *profile_list_out = alloc_list<VAProfile>(max_profiles);
    if (!profile_list) {
        printf("Failed to allocate memory for profile list\n");
        return 5;
    }
    int num_profiles = 0;
    va_status = vaQueryConfigProfiles(va_dpy, profile_list, &num_profiles);
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaQueryConfigProfiles", va_status);
        return 6;
    }
    num_profiles = clamp_count(num_profiles, max_profiles);

    for (int i = 0; i < num_profiles; i++) {
        const VAProfile profile = profile_list[i];
        if (profile == VAProfileNone)
            continue;
        int num_entrypoint = 0;
        va_status = vaQueryConfigEntrypoints(va_dpy, profile, entrypoints, &num_entrypoint);
        if (va_status == VA_STATUS_ERROR_UNSUPPORTED_PROFILE)
            continue;
        if (va_status != VA_STATUS_SUCCESS) {
            va_error("vaQueryConfigEntrypoints", va_status);
            return 4;
        }
        num_entrypoint = clamp_count(num_entrypoint, max_entrypoints);
        for (int j = 0; j < num_entrypoint; j++) {
            int ret_val = 0;
            if (!report_pair(va_dpy, i, profile, entrypoints[j], &ret_val))
                return ret_val;
        }
    }
    return 0;
}

int va_main(void)
{
    VADisplay va_dpy = va_open_display();
    VAEntrypoint *entrypoints = nullptr;
    VAProfile *profile_list = nullptr;
    const int ret_val = report(va_dpy, &entrypoints, &profile_list);
    release(va_dpy, entrypoints, profile_list);
    return ret_val;
}

int va_getMaxNumProfile(void)
{
    VADisplay va_dpy = va_open_display();
    int major_version = 0, minor_version = 0;
    VAStatus va_status = vaInitialize(va_dpy, &major_version, &minor_version);
    int max_num = 0;
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaInitialize", va_status);
    } else {
        (void)vaQueryVendorString(va_dpy);
        max_num = vaMaxNumEntrypoints(va_dpy);
    }
    release(va_dpy, nullptr, nullptr);
    return max_num;
}

static int name_profiles(VADisplay va_dpy, char *va_support_profile,
                         VAEntrypoint **entrypoints_out, VAProfile **profile_list_out)
{
    int major_version = 0, minor_version = 0;
    VAStatus va_status = vaInitialize(va_dpy, &major_version, &minor_version);
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaInitialize", va_status);
        return 3;
    }
    const int max_entrypoints = vaMaxNumEntrypoints(va_dpy);
    VAEntrypoint *entrypoints = *entrypoints_out = alloc_list<VAEntrypoint>(max_entrypoints);
    if (!entrypoints) {
        printf("Failed to allocate memory for entrypoint list\n");
        return -1;
    }
    const int max_profiles = vaMaxNumProfiles(va_dpy);
    VAProfile *profile_list = *profile_list_out = alloc_list<VAProfile>(max_profiles);
    if (!profile_list)
        return 5;
    int num_profiles = 0;
    va_status = vaQueryConfigProfiles(va_dpy, profile_list, &num_profiles);
    if (va_status != VA_STATUS_SUCCESS) {
        va_error("vaQueryConfigProfiles", va_status);
        return 6;
    }
    num_profiles = clamp_count(num_profiles, max_profiles);

    for (int i = 0; i < num_profiles; i++) {
        const VAProfile profile = profile_list[i];
        int num_entrypoint = 0;
        va_status = vaQueryConfigEntrypoints(va_dpy, profile, entrypoints, &num_entrypoint);
        if (va_status == VA_STATUS_ERROR_UNSUPPORTED_PROFILE)
            continue;
        if (va_status != VA_STATUS_SUCCESS) {
            va_error("vaQueryConfigEntrypoints", va_status);
            return 4;
        }
        num_entrypoint = clamp_count(num_entrypoint, max_entrypoints);
        for (int j = 0; j < num_entrypoint; j++) {
            const char *name = vaProfileStr(profile);
            printf("      %-32s:\t%s\n", name, vaEntrypointStr(entrypoints[j]));
            if (va_support_profile) {
                strcpy(va_support_profile, name);
                strcat(va_support_profile, ",");
            }
        }
    }
    return 0;
}

int vainfo_getNameProfile(char *va_support_profile)
{
    VADisplay va_dpy = va_open_display();
    VAEntrypoint *entrypoints = nullptr;
    VAProfile *profile_list = nullptr;
    const int ret_val = name_profiles(va_dpy, va_support_profile, &entrypoints, &profile_list);
    release(va_dpy, entrypoints, profile_list);
    return ret_val;
}
