// SPDX-License-Identifier: MIT
// What the diagnosis knows of drivers, Debian's packages and hardware
// generations: which kernel drivers give no DRM device, which package ships
// which VA-API driver, and which codec families a generation decodes.
#ifndef TARVIO_DIAGNOSE_PACKAGES_H
#define TARVIO_DIAGNOSE_PACKAGES_H

#include <stdint.h>

#include <string>
#include <vector>

// Whether a kernel driver drives a display but gives no DRM device to
// decode on.
bool is_framebuffer_driver(const std::string &driver);

// The driver family a vendor's devices need, as a user searches for it.
std::string driver_family(uint16_t vendor_id);

// The Debian package that ships a VA-API driver, by the driver's name.
std::string va_package(const std::string &driver);

// What to install for a vendor's device on a kernel driver, where libva
// names no VA-API driver for its node.
std::string va_packages(uint16_t vendor_id, const std::string &kernel_driver);

// What to do when a generation's codec is missing on a vendor's device.
std::string newer_codecs_remedy(uint16_t vendor_id, const std::string &kernel_driver);

// The codec families a vendor's hardware generation decodes, by the chip
// name the support database gives, beyond those every generation does.
std::vector<std::string> generation_codecs(uint16_t vendor_id, const std::string &chip);

// The libraries the NVIDIA VA-API driver loads, each with its Debian
// package.
struct LibraryPackage {
    const char *library, *package;
};
extern const LibraryPackage nvidia_va_libraries[2];

#endif
