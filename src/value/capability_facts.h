// SPDX-License-Identifier: MIT
// The decode or encode capabilities of every display controller as a plain value,
// gathered from the library's per-device interface (tarvio.h) and rendered
// into the JSON document and the metrics alike.
#ifndef TARVIO_CAPABILITY_FACTS_H
#define TARVIO_CAPABILITY_FACTS_H

#include <string>
#include <vector>

// One profile a driver offers on a device.
struct CapabilityRecord {
    std::string pci_address; // empty: placed on no device
    std::string render_node, driver;
    std::string api, codec, profile, chroma;
    int bit_depth = 0;
    unsigned max_width = 0, max_height = 0; // 0: the driver does not say
    // Encoders only: the entry point, and the rate-control modes by name in
    // bit order.
    std::string entrypoint;
    std::vector<std::string> rate_control;
};

struct CapabilityFacts {
    const char *call = "tarvio_decoders"; // the interface's function asked
    bool encoding = false;
    int code = 0; // the interface's error, 0 when it answered
    std::string message;
    std::vector<CapabilityRecord> records;
};

// Loads the video drivers, so it runs where the other driver reports run.
CapabilityFacts decoders_collect();
CapabilityFacts encoders_collect();

#endif
