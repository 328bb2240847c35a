// SPDX-License-Identifier: MIT
// The VA tests' machine: the fake VA driver, and on demand an X server, a
// compositor or DRM render nodes.
#pragma once

#include "harness.h"

#include <string>

namespace tarvio_test {

// The fake VA driver answering from desc, in a session without a compositor.
struct VaMachine : Machine {
    explicit VaMachine(const std::string &desc = "")
    {
        with_va(desc);
        with_runtime_dir();
    }

    Result check(const std::vector<std::string> &steps)
    {
        std::vector<std::string> argv = {VA_DISPLAY_CHECK};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return run(argv);
    }
};

} // namespace tarvio_test
