// SPDX-License-Identifier: MIT
// The PCI scan and its readers on fixture directories.

#include <gtest/gtest.h>

#include <stdio.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "harness.h"
#include "lspci/pciaccess_private.h"
#include "lspci/sysfs_pcidev.h"

using namespace tarvio_test;

namespace {

struct Sysfs : ::testing::Test {
    Machine m;
    std::string dir() { return m.pci().string(); }
    struct pci_device at(const char *addr)
    {
        struct pci_device d;
        memset(&d, 0, sizeof d);
        EXPECT_TRUE(sysfs_parse_address(addr, &d));
        return d;
    }
};

} // namespace

TEST_F(Sysfs, ScanKeepsDisplayControllersWithDrivers)
{
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915", 0x17aa, 0x2234, 0x04});
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030200, ""});
    m.add_pci({"0000:00:1f.3", 0x8086, 0xa348, 0x040300, "snd_hda_intel"});
    ASSERT_EQ(sysfs_populate_entries_at(dir().c_str()), 0);
    ASSERT_EQ(sysfs_readMediaDevice_number(), 2);

    pci_dev_driver a = sysfs_read_MediaDevInfo(0);
    EXPECT_EQ(a.base.vendor_id, 0x8086);
    EXPECT_EQ(a.base.device_id, 0x5912);
    EXPECT_EQ(a.base.device_class, 0x030000u);
    EXPECT_EQ(a.base.subvendor_id, 0x17aa);
    EXPECT_EQ(a.base.subdevice_id, 0x2234);
    EXPECT_EQ(a.base.revision, 0x04);
    EXPECT_EQ(a.base.dev, 2);
    EXPECT_STREQ(a.drivername, "i915");
    EXPECT_EQ(a.driverName_lenth, 4);
    EXPECT_EQ(a.base.regions[0].size, 0u); // the scan never fills regions

    pci_dev_driver b = sysfs_read_MediaDevInfo(1);
    EXPECT_EQ(b.base.device_class, 0x030200u);
    EXPECT_EQ(b.driverName_lenth, 0);
    EXPECT_STREQ(b.drivername, "");

    // A second scan after a device vanished: the vacated entry is zero again.
    std::filesystem::remove_all(m.pci() / "0000:01:00.0");
    ASSERT_EQ(sysfs_populate_entries_at(dir().c_str()), 0);
    EXPECT_EQ(sysfs_readMediaDevice_number(), 1);
    testing::internal::CaptureStdout();
    pci_dev_driver gone = sysfs_read_MediaDevInfo(1);
    pci_dev_driver neg = sysfs_read_MediaDevInfo(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read_MediaDev num more than max\nread_MediaDev num more than max\n");
    pci_dev_driver zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&gone, &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&neg, &zero, sizeof zero), 0);
}

TEST_F(Sysfs, AttributeTextVariants)
{
    // Missing "0x", junk, no newline and an over-long value all parse without
    // harm; only the low bits of each field are kept.
    m.add_pci({"0000:01:00.0", 0, 0, 0, ""});
    m.write("pci/0000:01:00.0/vendor", "10de");
    m.write("pci/0000:01:00.0/device", "0x11c82\n");
    m.write("pci/0000:01:00.0/class", "0xff030200 trailing junk");
    m.write("pci/0000:01:00.0/revision", "zz");
    m.write("pci/0000:01:00.0/subsystem_vendor", std::string(600, 'f'));
    m.write("pci/0000:01:00.0/subsystem_device", std::string("0x1\0x2", 6));
    struct pci_device d = at("0000:01:00.0");
    ASSERT_EQ(sysfs_parse_separate_files_at(dir().c_str(), &d), 0);
    EXPECT_EQ(d.vendor_id, 0x10de);
    EXPECT_EQ(d.device_id, 0x1c82);
    EXPECT_EQ(d.device_class, 0x030200u);
    EXPECT_EQ(d.revision, 0);
    EXPECT_EQ(d.subvendor_id, 0xffff);
    EXPECT_EQ(d.subdevice_id, 1);

    // One file missing: its error, and the record is left unchanged.
    std::filesystem::remove(m.pci() / "0000:01:00.0" / "revision");
    struct pci_device before = d;
    EXPECT_EQ(sysfs_parse_separate_files_at(dir().c_str(), &d), ENOENT);
    EXPECT_EQ(memcmp(&before, &d, sizeof d), 0);
}

TEST_F(Sysfs, AddressesAndPaths)
{
    struct pci_device d;
    memset(&d, 0, sizeof d);
    ASSERT_TRUE(sysfs_parse_address("12345:0a:1f.7", &d));
    EXPECT_EQ(d.domain, 0x12345u);
    EXPECT_EQ(d.domain_16, 0xffff);
    EXPECT_EQ(d.bus, 0x0a);
    EXPECT_EQ(d.dev, 0x1f);
    EXPECT_EQ(d.func, 7);
    char path[SYSFS_PATH_MAX];
    sysfs_device_path(path, "/x", &d, "config");
    EXPECT_STREQ(path, "/x/12345:0a:1f.7/config");

    for (const char *bad : {"", "abc", "0000:01", "0000:01:00", ".hidden", "0000-01-00.0"})
        EXPECT_FALSE(sysfs_parse_address(bad, &d)) << bad;

    // Paths longer than the buffer are cut, never overrun.
    std::string longdir(400, 'd');
    sysfs_device_path(path, longdir.c_str(), &d, "config");
    EXPECT_EQ(strlen(path), (size_t)SYSFS_PATH_MAX - 1);

    struct dirent e;
    memset(&e, 0, sizeof e);
    for (auto [name, want] : std::vector<std::pair<const char *, int>>{
             {".", 0}, {"..", 0}, {".x", 1}, {"0000:00:00.0", 1}}) {
        strcpy(e.d_name, name);
        EXPECT_EQ(scan_sys_pci_filter(&e), want) << name;
    }
}

TEST_F(Sysfs, ConfigurationReadAndResourceProbe)
{
    PciDev spec{"0000:01:00.0", 0x1002, 0x6640, 0x030000, "radeon"};
    spec.resource =
        "0x00000000e0000000 0x00000000efffffff 0x000000000014220c\n"
        "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
        "0x00000000f0000000 0x00000000f003ffff 0x0000000000040200\n"
        "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
        "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
        "0x00000000f7e00000 0x00000000f7e3ffff 0x0000000000040200\n"
        "0x00000000f7e40000 0x00000000f7e5ffff 0x0000000000046200\n";
    m.add_pci(spec);
    std::string cfg = make_config(spec).substr(0, 64); // unprivileged: only 64 bytes visible
    cfg[0x3c] = 11;
    m.write("pci/0000:01:00.0/config", cfg);

    struct pci_device d = at("0000:01:00.0");
    uint8_t buf[256];
    pciaddr_t got = 99;
    EXPECT_EQ(sysfs_pci_device_linux_read_at(dir().c_str(), &d, buf, 2, 10, &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(buf[0], 0x40); // device id low byte at offset 2
    EXPECT_EQ(sysfs_pci_device_linux_read_at(dir().c_str(), &d, buf, 0, 256, &got), 0);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(sysfs_pci_device_linux_read_at(dir().c_str(), &d, buf, 0, 4, nullptr), 0);

    d.regions[1].size = 77; // a zero line keeps what the region had
    d.regions[1].is_IO = 1;
    EXPECT_EQ(sysfs_pci_device_linux_probe_at(dir().c_str(), &d), 0);
    EXPECT_EQ(d.irq, 11);
    EXPECT_EQ(d.regions[0].base_addr, 0xe0000000u);
    EXPECT_EQ(d.regions[0].size, 0x10000000u);
    EXPECT_EQ(d.regions[0].is_IO, 0);
    EXPECT_EQ(d.regions[1].size, 77u);
    EXPECT_EQ(d.regions[1].is_IO, 1);
    EXPECT_EQ(d.regions[4].base_addr, 0xe000u);
    EXPECT_EQ(d.regions[4].size, 0x100u);
    EXPECT_EQ(d.regions[4].is_IO, 1);
    EXPECT_EQ(d.regions[5].size, 0x40000u);
    EXPECT_EQ(d.rom_size, 0x20000u);

    // Fewer than 64 bytes of configuration space: nothing changes.
    m.write("pci/0000:01:00.0/config", cfg.substr(0, 63));
    struct pci_device e = at("0000:01:00.0");
    EXPECT_EQ(sysfs_pci_device_linux_probe_at(dir().c_str(), &e), 0);
    EXPECT_EQ(e.irq, 0);
    EXPECT_EQ(e.regions[0].size, 0u);

    // Missing files give their error.
    struct pci_device none = at("0000:09:00.0");
    EXPECT_EQ(sysfs_pci_device_linux_read_at(dir().c_str(), &none, buf, 0, 4, &got), ENOENT);
    EXPECT_EQ(got, 0u);
}

TEST_F(Sysfs, ResourceTextThatIsShortOrJunk)
{
    struct pci_device d;
    memset(&d, 0, sizeof d);
    sysfs_parse_resource_text("0x1000 0x1fff 0x1\njunk", &d);
    EXPECT_EQ(d.regions[0].size, 0x1000u);
    EXPECT_EQ(d.regions[0].is_IO, 1);
    EXPECT_EQ(d.regions[1].base_addr, 0u);
    EXPECT_EQ(d.rom_size, 0u);
    sysfs_parse_resource_text("", &d);
    EXPECT_EQ(d.regions[0].base_addr, 0u);
}

TEST_F(Sysfs, RomReadSwitchesTheRomOnAndOff)
{
    m.add_pci({"0000:01:00.0", 0x1002, 0x6640, 0x030000, "radeon"});
    m.write("pci/0000:01:00.0/rom", "ROMDATA!");
    struct pci_device d = at("0000:01:00.0");
    char buf[65536];
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(sysfs_pci_device_linux_read_rom_at(dir().c_str(), &d, buf), 0);
    // The regular file stands in for the ROM: the enable "1" is read back
    // in place of the first byte, and the final "0" is written over it.
    EXPECT_EQ(std::string(buf, 8), "1OMDATA!");
    struct pci_device none = at("0000:02:00.0");
    EXPECT_EQ(sysfs_pci_device_linux_read_rom_at(dir().c_str(), &none, buf), ENOENT);
}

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

// The scan passes a device by on its class file alone only when the record
// reading would have passed it by too: when any other identity file of a
// device that is no display controller cannot be opened, the configuration
// space decides, as for any device whose files cannot all be read.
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

// The records consumers take: every display controller unless capped, the
// driver's whole name beside the table's cut one, the lowest-numbered DRM
// nodes, and the BARs only when asked for; the ids and the card node only
// when not left out.
TEST_F(Sysfs, RecordsCarryWholeDriverNodesAndBars)
{
    for (int i = 0; i < 5; i++) {
        char addr[16];
        snprintf(addr, sizeof addr, "0000:0%d:00.0", i + 1);
        PciDev d{addr, 0x1002, 0x67df, 0x030000, "amdgpu"};
        d.resource = resource_table({{0, 0xe0000000, 0x10000000}});
        m.add_pci(d);
    }
    const std::filesystem::path dev = m.pci() / "0000:01:00.0";
    std::filesystem::remove(dev / "driver");
    std::filesystem::create_symlink("../../../bus/pci/drivers/averyveryverylongdrivernamebeyond",
                                    dev / "driver");
    // The lowest number, not the first name: card2 before card10.
    for (const char *node : {"card10", "card2", "cardX", "renderD129", "renderD128", "controlD64"})
        std::filesystem::create_directories(dev / "drm" / node);

    const std::string pci = dir();
    PciScanOptions all;
    all.dir = pci.c_str();
    std::vector<PciDeviceRecord> records = pci_scan(all);
    ASSERT_EQ(records.size(), 5u);
    const PciDeviceRecord &r = records[0];
    EXPECT_EQ(r.address, "0000:01:00.0");
    EXPECT_EQ(r.driver, "averyveryverylongdrivernamebeyond");
    EXPECT_EQ(r.table_driver, "averyveryverylongdrive");
    EXPECT_EQ(r.card, "/dev/dri/card2");
    EXPECT_EQ(r.render_node, "/dev/dri/renderD128");
    EXPECT_EQ(r.base.regions[0].size, 0u);
    EXPECT_EQ(records[4].driver, "amdgpu");
    EXPECT_EQ(records[4].render_node, "");
    EXPECT_EQ(r.base.vendor_id, 0x1002);
    EXPECT_EQ(r.base.device_id, 0x67df);

    // The lean scan: the same devices, drivers and render nodes, of the
    // identity the class alone and no card node.
    PciScanOptions lean = all;
    lean.identity = false;
    lean.card_nodes = false;
    const std::vector<PciDeviceRecord> leaner = pci_scan(lean);
    ASSERT_EQ(leaner.size(), 5u);
    for (size_t i = 0; i < leaner.size(); i++) {
        EXPECT_EQ(leaner[i].address, records[i].address);
        EXPECT_EQ(leaner[i].driver, records[i].driver);
        EXPECT_EQ(leaner[i].render_node, records[i].render_node);
        EXPECT_EQ(leaner[i].card, "");
        EXPECT_EQ(leaner[i].base.device_class, 0x030000u);
        EXPECT_EQ(leaner[i].base.vendor_id, 0);
        EXPECT_EQ(leaner[i].base.device_id, 0);
    }

    PciScanOptions capped = all;
    capped.max_devices = 4;
    capped.resources = true;
    records = pci_scan(capped);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].address, "0000:04:00.0");
    EXPECT_EQ(records[1].base.regions[0].base_addr, 0xe0000000u);
    EXPECT_EQ(records[1].base.regions[0].size, 0x10000000u);

    // The table from the same records: four entries, the cut name.
    sysfs_table_fill(records);
    ASSERT_EQ(sysfs_readMediaDevice_number(), 4);
    EXPECT_STREQ(sysfs_read_MediaDevInfo(0).drivername, "averyveryverylongdrive");
    EXPECT_EQ(sysfs_read_MediaDevInfo(1).base.regions[0].size, 0u);
}
