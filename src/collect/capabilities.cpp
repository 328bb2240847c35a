// SPDX-License-Identifier: MIT
// The decode and encode capabilities of every display controller, gathered
// from the library's per-device interface (tarvio.h) into plain values.

#include "value/capability_facts.h"

#include "libtarvio/tarvio.h"

namespace {

// The members a decoding and an encoding record share, through their own
// accessors; they differ in the record type alone.
template <typename R> struct Accessors {
    // The tables below fill these pointers by position, so the order here is part of the contract.
    // Several neighbours share one signature, and two of them swapped would still compile and only
    // put values in the wrong fields.
    const char *(*pci_address)(const R *);
    const char *(*render_node)(const R *);
    const char *(*driver)(const R *);
    int (*api)(const R *);
    int (*codec)(const R *);
    const char *(*profile)(const R *);
    int (*bit_depth)(const R *);
    int (*chroma)(const R *);
    unsigned (*max_width)(const R *);
    unsigned (*max_height)(const R *);
};

// Reads one entry through the table: api, codec and chroma come as numbers and are turned into
// names here, while the other members go into the record as the accessor gives them.
template <typename R> CapabilityRecord capability_record(const R *d, const Accessors<R> &get)
{
    CapabilityRecord r;
    r.pci_address = get.pci_address(d);
    r.render_node = get.render_node(d);
    r.driver = get.driver(d);
    r.api = tarvio_api_name(get.api(d));
    r.codec = tarvio_codec_name(get.codec(d));
    r.profile = get.profile(d);
    r.bit_depth = get.bit_depth(d);
    r.chroma = tarvio_chroma_name(get.chroma(d));
    r.max_width = get.max_width(d);
    r.max_height = get.max_height(d);
    return r;
}

} // namespace

// A nonzero code returns early with the message and no records. A zero code with a count of 0 also
// gives no records, but stands for a successful answer, so callers must look at code and not at
// the list.
CapabilityFacts decoders_collect()
{
    CapabilityFacts f;
    f.call = "tarvio_decoders";
    tarvio_decoder *list = nullptr;
    size_t count = 0;
    f.code = tarvio_decoders(nullptr, &list, &count);
    if (f.code != 0) {
        f.message = tarvio_strerror(f.code);
        return f;
    }
    static const Accessors<tarvio_decoder> get = {
        tarvio_decoder_pci_address, tarvio_decoder_render_node, tarvio_decoder_driver,
        tarvio_decoder_api,         tarvio_decoder_codec,       tarvio_decoder_profile,
        tarvio_decoder_bit_depth,   tarvio_decoder_chroma,      tarvio_decoder_max_width,
        tarvio_decoder_max_height};
    for (size_t i = 0; i < count; i++)
        f.records.push_back(capability_record(tarvio_decoder_at(list, i), get));
    // The accessors read entries of this list, so it is freed only once the loop has passed the
    // last one.
    tarvio_decoders_free(list);
    return f;
}

// Follows the same steps as decoders_collect, and sets encoding so that the two kinds of facts can
// be told apart.
CapabilityFacts encoders_collect()
{
    CapabilityFacts f;
    f.call = "tarvio_encoders";
    f.encoding = true;
    tarvio_encoder *list = nullptr;
    size_t count = 0;
    f.code = tarvio_encoders(nullptr, &list, &count);
    if (f.code != 0) {
        f.message = tarvio_strerror(f.code);
        return f;
    }
    static const Accessors<tarvio_encoder> get = {
        tarvio_encoder_pci_address, tarvio_encoder_render_node, tarvio_encoder_driver,
        tarvio_encoder_api,         tarvio_encoder_codec,       tarvio_encoder_profile,
        tarvio_encoder_bit_depth,   tarvio_encoder_chroma,      tarvio_encoder_max_width,
        tarvio_encoder_max_height};
    for (size_t i = 0; i < count; i++) {
        const tarvio_encoder *e = tarvio_encoder_at(list, i);
        CapabilityRecord r = capability_record(e, get);
        // Entrypoint and rate controls are read from encoders alone, so they are added after the
        // shared members.
        r.entrypoint = tarvio_entrypoint_name(tarvio_encoder_entrypoint(e));
        // The modes in bit order, by name.
        const unsigned set = tarvio_encoder_rate_controls(e);
        // The shift drops the top bit of an unsigned value, which leaves 0 and ends the loop. A
        // set of 5 adds the name for 1, then the one for 4.
        for (unsigned bit = 1; bit; bit <<= 1)
            if (set & bit)
                r.rate_control.push_back(tarvio_rate_control_name(bit));
        f.records.push_back(r);
    }
    tarvio_encoders_free(list);
    return f;
}

