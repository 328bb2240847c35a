// SPDX-License-Identifier: MIT
// What the VDPAU report (-u) finds, as data: collected without printing,
// then written out as the report's text or as a document.
#ifndef TARVIO_VDPAUINFO_FACTS_H
#define TARVIO_VDPAUINFO_FACTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vdpauinfo/vdpauinfo.h"

struct VdpauFacts {
    // How far the report got: nothing decodable (no report at all, which is
    // also what shows while the library is asked and the device is made),
    // no device of its own (one line), or the sections.
    enum Outcome { not_decodable, no_device, reported } outcome = not_decodable;
    // With reported, the section whose queries were under way last; whole
    // once all six are done. A process that ends during the queries leaves
    // it short of whole, and the text shows what printing along the way
    // would have shown by then.
    enum class Section {
        base,
        video_surfaces,
        decoders,
        output_surfaces,
        bitmap_surfaces,
        mixer_features,
        mixer_parameters,
        mixer_attributes,
        whole,
    } reached = Section::whole;
    // The base queries' answers, each only when the driver gave it.
    bool have_api = false, have_info = false;
    uint32_t api_version = 0;
    std::string information;
    struct Surface {
        std::string name;
        uint32_t width = 0, height = 0;
        bool native = false; // output surfaces: native get/put bits
        std::vector<std::string> ycbcr, indexed;
        // Every format was asked about (false only in an unfinished run).
        bool complete = true;
    };
    std::vector<Surface> video_surfaces, output_surfaces, bitmap_surfaces;
    struct Decoder {
        uint32_t id;
        std::string name;
        uint32_t level, macroblocks, width, height;
    };
    // In table order; the table's doubled row is here twice when supported.
    std::vector<Decoder> decoders;
    std::vector<std::string> features;
    struct Value {
        std::string name;
        bool supported = false;
        uint32_t aux = 0; // DataType: how min and max are to be read
        bool have_range = false;
        uint32_t min = 0, max = 0; // the driver's two words
        // The range was asked about where due (false only in an unfinished run).
        bool complete = true;
    };
    std::vector<Value> parameters, attributes;
};

// A mixer value range as its type reads the driver's two words.
struct MixerRange {
    DataType type; // DT_NONE: the words have no reading and show nothing
    union Bound {
        int32_t i;
        uint32_t u;
        double f;
    } min, max;
};

// The one reading of a value range, for the text and the document alike:
// signed, unsigned, or the bits of single-precision numbers, as aux says;
// any other aux reads as DT_NONE.
MixerRange mixer_range(uint32_t aux, uint32_t minval, uint32_t maxval);

// Asks the decoder library whether anything is decodable, then a VDPAU
// device of the report's own for every section, keeping the answers in
// *facts as they come: each is written before the next driver call. Prints
// nothing of its own (the decoder library's probe prints its lines). The
// device is never destroyed: the process ends after the report.
void vdpauinfo_collect(VdpauFacts *facts);

// The report's text for the facts, on standard output: nothing, the one
// line of a failed initialisation, or the six sections (as far as reached).
void vdpauinfo_render(const VdpauFacts &facts);

#endif
