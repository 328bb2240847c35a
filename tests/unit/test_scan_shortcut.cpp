// SPDX-License-Identifier: MIT
// The scan passes a device by on its class file alone only when the record
// reading would have passed it by too: when any other identity file of a
// device that is no display controller cannot be opened, the configuration
// space decides, as for any device whose files cannot all be read.

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "pciaccess_private.h"
#include "sysfs_pcidev.h"

using namespace tarvio_test;

namespace {

std::string scan_table(const fs::path &dir, int *result)
{
    testing::internal::CaptureStdout();
    *result = sysfs_populate_entries_at(dir.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        char row[320];
        snprintf(row, sizeof row, "%02x %04x:%04x %06x %s\n", d.base.bus, d.base.vendor_id,
                 d.base.device_id, d.base.device_class, d.drivername);
        out += row;
    }
    return out;
}

} // namespace

TEST(ScanShortcut, ClassFileDecidesOnlyWhenTheOtherFilesOpen)
{
    const struct {
        const char *what;
        const char *remove;  // identity file of device 01 that is missing
        bool config;         // device 01 still has its configuration space
        std::string want;
        int result;
    } cases[] = {
        {"all files: passed by", nullptr, true,
         "02 10de:1c82 030000 nouveau\n", 0},
        // The class file says audio, the configuration space a VGA controller.
        {"a file missing: the configuration space decides", "subsystem_device", true,
         "01 1002:6613 030000 radeon\n02 10de:1c82 030000 nouveau\n", 0},
        {"first file missing", "vendor", true,
         "01 1002:6613 030000 radeon\n02 10de:1c82 030000 nouveau\n", 0},
        {"a file and the configuration space missing: the scan stops", "revision", false,
         "error sysfs_pci_device_linux_read \n", 2},
    };
    for (const auto &c : cases) {
        Machine m;
        m.add_pci({"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"});
        m.add_pci({"0000:02:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
        m.write("pci/0000:01:00.0/class", "0x040300\n");
        if (c.remove)
            fs::remove(m.pci() / "0000:01:00.0" / c.remove);
        if (!c.config)
            fs::remove(m.pci() / "0000:01:00.0" / "config");
        int result = -1;
        EXPECT_EQ(scan_table(m.pci(), &result), c.want) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
}
