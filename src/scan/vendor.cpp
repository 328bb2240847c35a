// SPDX-License-Identifier: MIT
#include "scan/vendor.h"

namespace {

// Holds the fixed table of known GPU vendors and finds a row by PCI vendor id or by key. Rows have
// static storage, so the pointers and references handed out stay valid for the whole run. Several
// text fields are null in some rows, nearly all of them for Jingjia, so a reader must test them
// before use.
const VendorInfo vendors[] = {
    {0x1002, VendorKey::amd, "AMD", "amdgpu (radeon for boards older than GCN)",
     {{"radeonsi", ""}, {nullptr, nullptr}}, nullptr, nullptr,
     "sudo apt install mesa-va-drivers, in a Mesa version that knows this generation", nullptr},
    {0x8086, VendorKey::intel, "Intel", "i915 (xe on the newest Intel GPUs)",
     {{"iHD", "Broadwell and newer"}, {"i965", "older Intel GPUs"}}, nullptr, nullptr,
     "use the iHD driver (sudo apt install intel-media-va-driver; i965 lacks the newer codecs), "
     "in a version that knows this generation",
     nullptr},
    {0x10de, VendorKey::nvidia, "NVIDIA",
     "nouveau, or nvidia from the nvidia-driver package (non-free)",
     {{"nouveau", ""}, {nullptr, nullptr}}, "nvidia", "nvidia",
     "nouveau does not decode on this generation: the proprietary nvidia driver (non-free) with "
     "nvidia-vaapi-driver does",
     "sudo apt install nvidia-vaapi-driver, with an nvidia driver that knows this generation"},
    {0x0731, VendorKey::jingjia, "Jingjia Micro", nullptr, {{nullptr, nullptr}, {nullptr, nullptr}},
     nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Null for an id outside the table, which callers must expect.
const VendorInfo *vendor_info(uint16_t pci_id)
{
    for (const VendorInfo &v : vendors)
        if (v.pci_id == pci_id)
            return &v;
    return nullptr;
}

// Returns a reference, so a new VendorKey needs a row here, or it would be answered with the AMD
// one.
const VendorInfo &vendor_info(VendorKey key)
{
    for (const VendorInfo &v : vendors)
        if (v.key == key)
            return v;
    return vendors[0]; // every key has its row
}
