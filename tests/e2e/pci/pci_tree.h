// SPDX-License-Identifier: MIT
// PCI devices as the kernel shows them under /sys/bus/pci/devices, written
// into a fixture directory: the tests' machines and the benchmark share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvio_test {

struct Bar {
    int index;
    uint64_t base;
    uint64_t size;
};

// The kernel's resource table: one line per resource, first, last, flags.
std::string resource_table(const std::vector<Bar> &bars);

struct PciDev {
    PciDev(std::string addr_, uint16_t vendor_, uint16_t device_, uint32_t cls_ = 0x030000,
           std::string driver_ = "", uint16_t subvendor_ = 0, uint16_t subdevice_ = 0,
           uint8_t revision_ = 0)
        : addr(std::move(addr_)), vendor(vendor_), device(device_), cls(cls_),
          driver(std::move(driver_)), subvendor(subvendor_), subdevice(subdevice_),
          revision(revision_)
    {
    }
    std::string addr;            // "0000:01:00.0"
    uint16_t vendor;
    uint16_t device;
    uint32_t cls;                // class code, 24 bits
    std::string driver;          // empty: no driver link
    uint16_t subvendor;
    uint16_t subdevice;
    uint8_t revision;
    bool attributes = true;      // false: only the config file describes it
    std::string resource;        // resource table text (empty: none written)
};

// Minimal 256-byte configuration space for a device.
std::string make_config(const PciDev &d);

// Writes the device's directory under dir (the devices directory).
void write_pci_device(const std::filesystem::path &dir, const PciDev &d);

// Reads devices, one a line: ADDR VENDOR DEVICE CLASS [DRIVER] [bar=I,BASE,SIZE ...]
// (numbers in hex; "-" for no driver). False, with the line in *err, on a
// line it cannot read.
bool parse_pci_devices(const std::string &text, std::vector<PciDev> *out, std::string *err);

} // namespace tarvio_test
