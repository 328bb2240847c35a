// SPDX-License-Identifier: MIT
// The fdinfo reader on arbitrary text: a client it accepts has a driver, a
// device and named engines and regions each once, and any two readings of
// such clients give shares within 0 to 100.

#include <string>
#include <string_view>

#include "gpu_sysfs/drm_clients.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text((const char *)data, size);
    // The first half and the whole: two readings of what may be one client.
    DrmClientCount first, second;
    const bool a = drm_parse_fdinfo(text.substr(0, size / 2), &first);
    if (!drm_parse_fdinfo(text, &second))
        return 0;
    FUZZ_CHECK(!second.driver.empty() && !second.pdev.empty());
    for (size_t i = 0; i < second.engines.size(); i++) {
        FUZZ_CHECK(second.engines[i].capacity >= 1);
        for (size_t j = i + 1; j < second.engines.size(); j++)
            FUZZ_CHECK(second.engines[i].name != second.engines[j].name);
    }
    for (size_t i = 0; i < second.memory.size(); i++)
        for (size_t j = i + 1; j < second.memory.size(); j++)
            FUZZ_CHECK(second.memory[i].name != second.memory[j].name);

    DrmReading before, after;
    before.at_us = 1000;
    after.at_us = 1000 + size;
    if (a)
        before.clients.push_back(first);
    after.clients.push_back(second);
    const DrmUsage u = drm_usage(before, after);
    FUZZ_CHECK(u.devices.size() == 1 && u.devices[0].processes.size() == 1);
    for (const DrmEngineUse &e : u.devices[0].engines)
        FUZZ_CHECK(!e.busy_percent || (*e.busy_percent >= 0 && *e.busy_percent <= 100));
    return 0;
}
