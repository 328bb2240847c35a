// SPDX-License-Identifier: MIT
// The resource table parser on arbitrary text, directly and through the
// resource probe reading the same text from a device's resource file (which
// it cuts to 511 bytes): both must agree.

#include <string.h>

#include <string>

#include "fuzz_util.h"
#include "lspci/pciaccess_private.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::ScratchDir dir;
    static bool laid_out = false;
    const std::filesystem::path device = dir.root() / "0000:01:00.0";
    if (!laid_out) {
        std::filesystem::create_directories(device);
        fuzz::write_file(device / "config", std::string(64, '\0'));
        laid_out = true;
    }

    std::string text(reinterpret_cast<const char *>(data), size);
    std::string seen = text.substr(0, 511);
    seen = seen.substr(0, seen.find('\0'));

    struct pci_device parsed;
    memset(&parsed, 0, sizeof parsed);
    sysfs_parse_resource_text(seen.c_str(), &parsed);
    for (const auto &r : parsed.regions) {
        FUZZ_CHECK(r.is_IO <= 1);
        if (r.base_addr == 0)
            FUZZ_CHECK(r.size == 0 && r.is_IO == 0);
    }

    fuzz::write_file(device / "resource", text);
    struct pci_device probed;
    memset(&probed, 0, sizeof probed);
    if (!sysfs_parse_address("0000:01:00.0", &probed))
        abort();
    FUZZ_CHECK(sysfs_pci_device_linux_probe_at(dir.root().c_str(), &probed) == 0);
    FUZZ_CHECK(memcmp(probed.regions, parsed.regions, sizeof parsed.regions) == 0);
    FUZZ_CHECK(probed.rom_size == parsed.rom_size);
    return 0;
}
