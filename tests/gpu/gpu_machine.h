// SPDX-License-Identifier: MIT
// What the status-report tests read of the tool's output.
#pragma once

#include <string>

#include "harness.h"

namespace gpu_test {

// What the tool printed from the status report on (the device table before
// it is the CLI tests' business).
inline std::string report_of(const std::string &out)
{
    size_t at = out.find("number_device:");
    return at == std::string::npos ? "<no status report>\n" + out : out.substr(at);
}

} // namespace gpu_test
