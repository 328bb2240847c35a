// SPDX-License-Identifier: MIT
// The PCI scan over a sysfs directory of arbitrary devices: attribute files
// with any text (or missing), configuration files of any length, driver
// links with any target, entries whose names are no PCI address, and more
// display controllers than the table holds. Each device's resource file is
// then read by the resource probe.

#include <fuzzer/FuzzedDataProvider.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lspci/pciaccess_private.h"
#include "lspci/sysfs_pcidev.h"

namespace {

const char *const attrs[6] = {"vendor", "device", "class", "revision", "subsystem_vendor",
                              "subsystem_device"};

std::string entry_name(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        // Any name a directory can have.
        std::string name = in.ConsumeRandomLengthString(64);
        for (char &c : name)
            if (c == '/' || c == '\0')
                c = '_';
        if (name.empty() || name == "." || name == "..")
            name = "x";
        return name;
    }
    unsigned dom = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0;
    unsigned bus = in.ConsumeIntegral<uint8_t>();
    unsigned dev = in.ConsumeIntegralInRange<unsigned>(0, 31);
    unsigned fn = in.ConsumeIntegralInRange<unsigned>(0, 7);
    char buf[64];
    snprintf(buf, sizeof buf, "%04x:%02x:%02x.%u", dom, bus, dev, fn);
    return buf;
}

std::string attr_text(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        char buf[32];
        snprintf(buf, sizeof buf, "0x%06x\n", in.ConsumeIntegral<uint32_t>() & 0xffffff);
        return buf;
    }
    case 1:
        return "0x030000\n";
    default:
        return in.ConsumeRandomLengthString(700);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::ScratchDir dir;
    namespace fs = std::filesystem;
    dir.clear();
    FuzzedDataProvider in(data, size);

    int ndev = in.ConsumeIntegralInRange<int>(1, 6);
    std::vector<std::string> names;
    for (int i = 0; i < ndev; i++) {
        std::string name = entry_name(in);
        fs::path d = dir.root() / name;
        std::error_code ec;
        if (!fs::create_directory(d, ec))
            continue; // the same name twice
        names.push_back(name);
        unsigned present = in.ConsumeIntegral<uint8_t>();
        for (int a = 0; a < 6; a++)
            if (present & (1u << a) || present == 0)
                fuzz::write_file(d / attrs[a], attr_text(in));
        if (in.ConsumeBool()) {
            size_t len = in.ConsumeIntegralInRange<size_t>(0, 300);
            fuzz::write_file(d / "config", in.ConsumeBytesAsString(len));
        }
        if (in.ConsumeBool()) {
            std::string target = in.ConsumeRandomLengthString(120);
            target = target.substr(0, target.find('\0'));
            if (target.empty())
                target = "../../../bus/pci/drivers/radeon";
            if (symlink(target.c_str(), (d / "driver").c_str()) != 0)
                abort();
        }
        if (in.ConsumeBool())
            fuzz::write_file(d / "resource", in.ConsumeRandomLengthString(800));
    }

    sysfs_populate_entries_at(dir.root().c_str());
    int8_t count = sysfs_readMediaDevice_number();
    FUZZ_CHECK(count >= 0 && count <= MEDIA_DEVICE_MAX && count <= (int)names.size());
    for (int8_t i = 0; i < count; i++) {
        pci_dev_driver e = sysfs_read_MediaDevInfo(i);
        FUZZ_CHECK(((e.base.device_class >> 16) & 0xff) == 0x03);
        FUZZ_CHECK(e.driverName_lenth >= 0 && e.driverName_lenth < 48);
        FUZZ_CHECK((size_t)e.driverName_lenth == strnlen(e.drivername, sizeof e.drivername));
        FUZZ_CHECK(e.base.regions[0].size == 0 && e.base.rom_size == 0 && e.base.irq == 0);

        // The probe works on a copy and leaves the table alone.
        struct pci_device copy = e.base;
        sysfs_pci_device_linux_probe_at(dir.root().c_str(), &copy);
        pci_dev_driver again = sysfs_read_MediaDevInfo(i);
        FUZZ_CHECK(memcmp(&again, &e, sizeof e) == 0);
    }
    // Past the count the accessor hands out a blank record.
    pci_dev_driver past = sysfs_read_MediaDevInfo(count);
    static const pci_dev_driver blank = {};
    FUZZ_CHECK(memcmp(&past, &blank, sizeof past) == 0);
    return 0;
}
