// SPDX-License-Identifier: MIT
#include "pci_tree.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarvio_test {

namespace fs = std::filesystem;

// Turns short descriptions of PCI devices into the directory entries that a reader of sysfs
// expects. Text is parsed into PciDev records, whose bars become resource text at that point;
// writing a record then creates its directory, attribute files, binary config and driver link.
// Both the attribute files and the config bytes come from the same record, so the two views of a
// device agree.
std::string resource_table(const std::vector<Bar> &bars)
{
    std::string text;
    for (int i = 0; i < 13; i++) {
        uint64_t first = 0, last = 0, flags = 0;
        // A bar whose index is outside 0 to 12 matches no line and is dropped; of two with the
        // same index the later wins.
        for (const Bar &b : bars) {
            if (b.index == i) {
                first = b.base;
                // The end is inclusive: base 0xe0000000 with size 0x10000000 ends at 0xefffffff.
                last = b.base + b.size - 1;
                flags = 0x40200;
            }
        }
        char line[80];
        snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)first,
                 (unsigned long long)last, (unsigned long long)flags);
        text += line;
    }
    return text;
}

std::string make_config(const PciDev &d)
{
    std::string c(256, '\0');
    // Configuration space is little-endian, so 0x10de is stored as de 10.
    auto put16 = [&](size_t off, uint16_t v) {
        c[off] = (char)(v & 0xff);
        c[off + 1] = (char)(v >> 8);
    };
    put16(0x00, d.vendor);
    put16(0x02, d.device);
    c[0x08] = (char)d.revision;
    // The class code goes lowest byte first: 0x030200 gives 00, 02, 03 at 0x09 to 0x0b.
    c[0x09] = (char)(d.cls & 0xff);
    c[0x0a] = (char)((d.cls >> 8) & 0xff);
    c[0x0b] = (char)((d.cls >> 16) & 0xff);
    put16(0x2c, d.subvendor);
    put16(0x2e, d.subdevice);
    return c;
}

static std::string hex(unsigned v, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%0*x\n", width, v);
    return buf;
}

static void put(const fs::path &p, const std::string &content)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void write_pci_device(const fs::path &dir, const PciDev &d)
{
    fs::path p = dir / d.addr;
    fs::create_directories(p);
    if (d.attributes) {
        put(p / "vendor", hex(d.vendor, 4));
        put(p / "device", hex(d.device, 4));
        put(p / "class", hex(d.cls, 6));
        put(p / "revision", hex(d.revision, 2));
        put(p / "subsystem_vendor", hex(d.subvendor, 4));
        put(p / "subsystem_device", hex(d.subdevice, 4));
    }
    put(p / "config", make_config(d));
    if (!d.resource.empty())
        put(p / "resource", d.resource);
    // The target need not exist, since only the link's text is stored. An existing link makes
    // create_symlink throw, so a device with a driver can be written only once per directory.
    if (!d.driver.empty())
        fs::create_symlink("../../../bus/pci/drivers/" + d.driver, p / "driver");
}

bool parse_pci_devices(const std::string &text, std::vector<PciDev> *out, std::string *err)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string addr, driver, word;
        unsigned vendor, device, cls;
        if (!(ws >> addr) || addr[0] == '#')
            continue;
        // std::hex stays in force for all three numbers, with or without a 0x prefix.
        if (!(ws >> std::hex >> vendor >> device >> cls)) {
            *err = line;
            return false;
        }
        PciDev d(addr, (uint16_t)vendor, (uint16_t)device, cls);
        std::vector<Bar> bars;
        while (ws >> word) {
            unsigned long long base, size;
            int index;
            if (word.rfind("bar=", 0) == 0) {
                // The index is read as decimal, base and size as hex.
                if (sscanf(word.c_str(), "bar=%d,%llx,%llx", &index, &base, &size) != 3) {
                    *err = line;
                    return false;
                }
                bars.push_back({index, base, size});
            } else if (word != "-") {
                d.driver = word;
            }
        }
        if (!bars.empty())
            d.resource = resource_table(bars);
        // Devices read before a bad line stay in *out when the parse fails.
        out->push_back(d);
    }
    return true;
}

} // namespace tarvio_test
