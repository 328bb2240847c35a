// SPDX-License-Identifier: MIT
// The sysfs directory name parser on arbitrary names: a name it accepts
// gives fields that print back to an address it reads the same way, and a
// path that fits the path buffer.

#include <dirent.h>
#include <string.h>

#include <string>

#include "fuzz_util.h"
#include "lspci/pciaccess_private.h"
#include "lspci/sysfs_pcidev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    struct dirent d;
    memset(&d, 0, sizeof d);
    size_t len = size < sizeof d.d_name - 1 ? size : sizeof d.d_name - 1;
    memcpy(d.d_name, data, len);
    int kept = scan_sys_pci_filter(&d);
    FUZZ_CHECK(kept == !(strcmp(d.d_name, ".") == 0 || strcmp(d.d_name, "..") == 0));

    struct pci_device dev;
    memset(&dev, 0xa5, sizeof dev);
    if (!sysfs_parse_address(d.d_name, &dev))
        return 0;
    FUZZ_CHECK(dev.domain_16 == (dev.domain > 0xffff ? 0xffff : dev.domain));
    FUZZ_CHECK(dev.func <= 9);

    char again[64];
    snprintf(again, sizeof again, "%04x:%02x:%02x.%u", dev.domain, dev.bus, dev.dev,
             (unsigned)dev.func);
    struct pci_device other;
    memset(&other, 0, sizeof other);
    FUZZ_CHECK(sysfs_parse_address(again, &other));
    FUZZ_CHECK(other.domain == dev.domain && other.bus == dev.bus && other.dev == dev.dev &&
               other.func == dev.func);

    char path[SYSFS_PATH_MAX + 16];
    memset(path, 'x', sizeof path);
    sysfs_device_path(path, std::string(240, 'd').c_str(), &dev, "subsystem_vendor");
    FUZZ_CHECK(memchr(path, '\0', SYSFS_PATH_MAX) != nullptr);
    FUZZ_CHECK(path[SYSFS_PATH_MAX] == 'x');
    return 0;
}
