// SPDX-License-Identifier: MIT
// What the VDPAU report (-u) finds, as data: the same queries, their
// answers kept instead of only printed.
#ifndef TARVIO_VDPAUINFO_FACTS_H
#define TARVIO_VDPAUINFO_FACTS_H

#include <stdint.h>

#include <string>
#include <vector>

struct VdpauFacts {
    enum Outcome { not_decodable, no_device, reported } outcome = not_decodable;
    bool have_api = false, have_info = false;
    uint32_t api_version = 0;
    std::string information;
    struct Surface {
        std::string name;
        uint32_t width = 0, height = 0;
        bool native = false;
        std::vector<std::string> ycbcr, indexed;
    };
    std::vector<Surface> video_surfaces, output_surfaces, bitmap_surfaces;
    struct Decoder {
        uint32_t id;
        std::string name;
        uint32_t level, macroblocks, width, height;
    };
    std::vector<Decoder> decoders;
    std::vector<std::string> features;
    struct Value {
        std::string name;
        bool supported = false;
        uint32_t aux = 0; // DataType: how min and max are to be read
        bool have_range = false;
        uint32_t min = 0, max = 0;
    };
    std::vector<Value> parameters, attributes;
};

// Runs the report (its text on standard output as always) and notes what it
// found in *facts.
void vdpauinfo_collect(VdpauFacts *facts);

#endif
