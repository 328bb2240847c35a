// SPDX-License-Identifier: MIT
// What the NVIDIA report finds, as data: the same calls, their answers kept
// instead of only printed.
#ifndef TARVIO_NVTOP_FACTS_H
#define TARVIO_NVTOP_FACTS_H

#include <string>

#include "extract_tarvio.h"

struct NvmlFacts {
    std::string library;
    // The step that ended the report early: "access", "dlopen", "nvmlInit",
    // "nvmlDeviceGetCount"; empty when it ran through.
    std::string failed;
    int code = 0;
    std::string message;
    bool have_count = false;
    unsigned int count = 0;
    bool have_handle = false;
    bool have_name = false;
    std::string name;
    device_info info{}; // the figures, with their validity bits
};

// Runs the report (its text on standard output as always) and notes what it
// found in *facts.
void nvtop_collect(NvmlFacts *facts);

#endif
