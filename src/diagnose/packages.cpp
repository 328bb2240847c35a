// SPDX-License-Identifier: MIT
#include "diagnose/packages.h"

#include <string.h>

#include <algorithm>

#include "scan/vendor.h"

namespace {

// Turns kernel driver names, PCI vendor ids and chip names into package names, install advice and
// codec lists. The vendor-specific wording comes from the record vendor_info returns, while codec
// lists come from prefix tables gathered in expected_codecs. The functions keep no state between
// calls, so their order does not matter. A vendor without a record gets general advice or an empty
// result instead of an error.
const char *const framebuffer_drivers[] = {"simple-framebuffer", "simpledrm", "efifb",
                                           "vesafb", "vga16fb", "offb"};

// Codec families a hardware generation decodes, by the chip names the
// support database gives. The decoders of these generations are fixed-function
// blocks, so a family missing here points at the driver, not the hardware.
struct Expected {
    VendorKey vendor;
    const char *codec;
    // Matched at the start of the name, so "TU10" covers both TU102 and TU106, while "GP102"
    // covers just that chip.
    std::vector<const char *> chips; // prefixes of the database's chip names
};

// Spellings with and without the space are both listed because the comparison is exact: dropping
// "CoffeeLake" would lose chips recorded that way.
const std::vector<const char *> intel_vp9 = {
    "Kaby Lake",  "Amber Lake", "Coffee Lake", "CoffeeLake",  "Whiskey Lake", "WhiskeyLake",
    "Comet Lake", "CometLake",  "GeminiLake",  "Ice Lake",    "Elkhart Lake", "JasperLake",
    "Lakefield",  "Tiger Lake", "TigerLake",   "RocketLake",  "Alder Lake",   "AlderLake",
    "Raptor Lake", "DG1",       "DG2"};
const std::vector<const char *> intel_av1 = {"Tiger Lake", "TigerLake",   "RocketLake",
                                             "Alder Lake", "AlderLake",   "Raptor Lake",
                                             "DG1",        "DG2"};
const std::vector<const char *> amd_vp9 = {"Raven Ridge", "Picasso",   "Renoir",  "Lucienne",
                                           "Cezanne",     "Barcelo",   "Navi",    "Rembrandt",
                                           "VanGogh",     "Raphael",   "Phoenix", "Mendocino"};
// The Navi chips are listed by number here, as the bare "Navi" of the VP9 list would claim AV1 for
// Navi 10 too.
const std::vector<const char *> amd_av1 = {"Navi 21", "Navi 22", "Navi22",    "Navi 23",
                                           "Navi 24", "Navi 31", "Navi 33",   "Rembrandt",
                                           "VanGogh", "Raphael", "Phoenix",   "Mendocino"};
const std::vector<const char *> nvidia_vp9 = {"GP102", "GP104", "GP106", "GP107", "GP108",
                                              "TU10",  "TU11",  "GA10",  "AD10"};
const std::vector<const char *> nvidia_av1 = {"GA102", "GA103", "GA104", "GA106", "GA107",
                                              "AD10"};

// The rows copy the lists above at start-up, in definition order, so the lists must stay above
// this table. Row order is also the order of the codecs returned.
const Expected expected_codecs[] = {
    {VendorKey::intel, "VP9", intel_vp9},   {VendorKey::intel, "AV1", intel_av1},
    {VendorKey::amd, "VP9", amd_vp9},       {VendorKey::amd, "AV1", amd_av1},
    {VendorKey::nvidia, "VP9", nvidia_vp9}, {VendorKey::nvidia, "AV1", nvidia_av1},
};

bool proprietary(const VendorInfo *v, const std::string &kernel_driver)
{
    return v && v->proprietary_driver && kernel_driver == v->proprietary_driver;
}

} // namespace

// nvidia_va_check finds a package by comparing these library names exactly with those gathered.
const LibraryPackage nvidia_va_libraries[2] = {{"libcuda.so.1", "libcuda1"},
                                               {"libnvcuvid.so.1", "libnvcuvid1"}};

bool is_framebuffer_driver(const std::string &driver)
{
    for (const char *d : framebuffer_drivers)
        if (driver == d)
            return true;
    return false;
}

std::string driver_family(uint16_t vendor_id)
{
    const VendorInfo *v = vendor_info(vendor_id);
    return v && v->driver_family ? v->driver_family : "a DRM driver for this device";
}

std::string va_package(const std::string &driver)
{
    if (driver == "iHD")
        return "intel-media-va-driver";
    if (driver == "i965")
        return "i965-va-driver";
    if (driver == "radeonsi" || driver == "r600" || driver == "nouveau" || driver == "d3d12" ||
        driver == "virtio_gpu")
        return "mesa-va-drivers";
    if (driver == "nvidia")
        return "nvidia-vaapi-driver";
    return "va-driver-all";
}

std::string va_packages(uint16_t vendor_id, const std::string &kernel_driver)
{
    const VendorInfo *v = vendor_info(vendor_id);
    // Tested first, so that a device on the proprietary driver gets that driver's VA package and
    // not the vendor's general list.
    if (proprietary(v, kernel_driver))
        return "sudo apt install " + va_package(v->proprietary_va_driver);
    // An empty list is caught here, as the loop below would leave an install command without a
    // package.
    if (!v || !v->va_drivers[0].name)
        return "install the VA-API driver of the device's vendor (apt search va-driver)";
    std::string out = "sudo apt install ";
    for (const VendorInfo::VaDriver &d : v->va_drivers) {
        // The first entry without a name ends the list.
        if (!d.name)
            break;
        // Compares addresses to recognise the first entry, which works because d is a reference
        // into the array; a copy would put " or " before the first package.
        if (&d != v->va_drivers)
            out += " or ";
        out += va_package(d.name);
        if (*d.note)
            out += std::string(" (") + d.note + ")";
    }
    return out;
}

std::string newer_codecs_remedy(uint16_t vendor_id, const std::string &kernel_driver)
{
    const VendorInfo *v = vendor_info(vendor_id);
    if (!v)
        return "";
    const char *r = proprietary(v, kernel_driver) ? v->newer_codecs_remedy_proprietary
                                                  : v->newer_codecs_remedy;
    return r ? r : "";
}

std::vector<std::string> generation_codecs(uint16_t vendor_id, const std::string &chip)
{
    std::vector<std::string> codecs;
    const VendorInfo *v = vendor_info(vendor_id);
    if (!v || chip.empty())
        return codecs;
    for (const Expected &x : expected_codecs) {
        if (x.vendor != v->key)
            continue;
        // A chip name shorter than the prefix compares unequal. "Navi 21" matches "Navi" for VP9
        // and "Navi 21" for AV1, giving both; "Navi 10" gives VP9 alone. However many prefixes
        // match, a row adds its codec once.
        if (std::any_of(x.chips.begin(), x.chips.end(), [&](const char *p) {
                return chip.compare(0, strlen(p), p) == 0;
            }))
            codecs.push_back(x.codec);
    }
    return codecs;
}
