// SPDX-License-Identifier: MIT
// The VA display argument filter on arbitrary argument vectors: it only
// removes words, keeps the rest in order, terminates the vector, and takes
// the display and device names from the vector itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

namespace {

const char *const words[] = {"--display", "--device", "drm", "x11", "wayland", "/dev/dri/card0", ""};

bool in_vector(const std::vector<char *> &v, const char *p)
{
    for (char *q : v)
        if (q == p)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::deque<std::string> storage;
    int count = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < count; i++) {
        if (in.ConsumeBool())
            storage.emplace_back(words[in.ConsumeIntegralInRange<size_t>(0, sizeof words / sizeof *words - 1)]);
        else
            storage.push_back(in.ConsumeRandomLengthString(24));
        // "--display help" lists the back-ends and ends the process by
        // design; that path has its own test.
        if (strcmp(storage.back().c_str(), "help") == 0)
            return 0;
    }

    std::vector<char *> original;
    for (std::string &s : storage)
        original.push_back(&s[0]);
    std::vector<char *> argv = original;
    argv.push_back(nullptr);

    // Each input starts from a process that has set no device.
    g_drm_device_name = nullptr;
    int argc = count;
    va_init_display_args(&argc, argv.data());

    FUZZ_CHECK(argc >= 0 && argc <= count);
    FUZZ_CHECK(argv[argc] == nullptr);
    if (count > 0)
        FUZZ_CHECK(argc >= 1 && argv[0] == original[0]);
    // What is left is the original vector with words taken out, in order.
    size_t at = 0;
    for (int i = 0; i < argc; i++) {
        while (at < original.size() && original[at] != argv[i])
            at++;
        FUZZ_CHECK(at < original.size());
        at++;
        if (i > 0)
            FUZZ_CHECK(strcmp(argv[i], "--display") != 0);
    }
    const char *name = va_display_current_name();
    FUZZ_CHECK(name == nullptr || in_vector(original, name));
    FUZZ_CHECK(g_drm_device_name == nullptr || in_vector(original, g_drm_device_name));
    if (g_drm_device_name)
        FUZZ_CHECK(name && strcmp(name, "drm") == 0);
    if (name && strcmp(name, "drm") == 0)
        for (int i = 1; i < argc; i++)
            FUZZ_CHECK(strcmp(argv[i], "--device") != 0);
    return 0;
}
