// SPDX-License-Identifier: MIT
// VA-API capability report: version, vendor, and each profile and
// entrypoint pair with the surface size limits of a configuration for it.

#include "vainfo.h"
#include "library_lock.h"
#include "va_display.h"
#include "va_walk.h"

#include <stdio.h>
#include <string.h>
#include <va/va.h>
#include <va/va_str.h>

static const char label[] = "vestra-tarvio";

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

namespace {

struct Report : VaVisitor {
    void initialised(VADisplay va_dpy, int major, int minor) override
    {
        printf("%s: VA-API version: %d.%d \n", label, major, minor);
        const char *vendor = vaQueryVendorString(va_dpy);
        printf("%s: va Driver version: %s\n", label, vendor ? vendor : "<unknown>");
    }
    void entrypoint_list_ready() override
    {
        printf("%s: Supported profile and entrypoints\n", label);
    }
    // One line: the pair, then the size limits of a configuration for it.
    bool pair(VADisplay va_dpy, int i, VAProfile profile, VAEntrypoint entrypoint,
              int *result) override
    {
        printf("\t%d,   %-32s <-->\t%-21s ,", i, vaProfileStr(profile),
               vaEntrypointStr(entrypoint));
        if (!va_surface_attribs(va_dpy, profile, entrypoint, print_size_field, result))
            return false;
        printf("\n");
        return true;
    }
};

struct NameListing : VaVisitor {
    char *buffer;
    explicit NameListing(char *va_support_profile) : buffer(va_support_profile)
    {
        list_none = true;
        profile_list_message = false;
        guest = true;
    }
    bool pair(VADisplay, int, VAProfile profile, VAEntrypoint entrypoint, int *) override
    {
        const char *name = vaProfileStr(profile);
        printf("      %-32s:\t%s\n", name, vaEntrypointStr(entrypoint));
        if (buffer) {
            strcpy(buffer, name);
            strcat(buffer, ",");
        }
        return true;
    }
};

} // namespace

int va_main(void)
{
    Report report;
    return va_walk(report);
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
        va_error_line("vaInitialize", va_status);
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
    if (!lock.owned())
        return 3;
    NameListing listing(va_support_profile);
    return va_walk(listing);
}
