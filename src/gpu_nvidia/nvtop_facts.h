// SPDX-License-Identifier: MIT
// What the NVIDIA report finds, as a plain value: gathered without printing,
// then written as text or turned into data.
#ifndef TARVIO_NVTOP_FACTS_H
#define TARVIO_NVTOP_FACTS_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

// One figure NVML gave, as the report labels it.
struct NvmlFigure {
    enum Kind {
        plain,
        rate,  // its text line ends in a blank
        memory // bytes; the text shows whole mebibytes
    };
    const char *name;
    uint64_t value;
    Kind kind;
};

struct NvmlReport {
    std::string library;
    // How far the report got.
    enum Stage {
        no_file,      // the library file is missing
        not_loaded,   // it could not be loaded
        init_failed,  // nvmlInit failed
        count_failed, // the device count failed
        counted       // the count is known; with devices, device 0 was queried
    };
    Stage stage = no_file;
    int code = 0;        // errno of the missing file, or NVML's status
    std::string message; // the system's, the loader's or NVML's text
    std::vector<std::string> missing_entries; // entry points the library lacks
    unsigned int count = 0;
    bool have_handle = false;
    std::optional<std::string> name;
    std::vector<NvmlFigure> figures; // those NVML gave, in the report's order
};

// Loads the library, queries device 0 and unloads it; prints nothing.
NvmlReport nvml_collect(void);
// The report as text: standard output, and standard error for what the
// diagnostics say, in the order the report finds it out.
void nvml_write_text(const NvmlReport &report);
// What the report says on standard error.
void nvml_write_diagnostics(const NvmlReport &report);

#endif
