// SPDX-License-Identifier: MIT
// The decode capabilities, the VDPAU report and the VA-API report as
// members of the document.

#include "json_report.h"

#include <string.h>

#include <algorithm>

#include <va/va.h>
#include <va/va_str.h>

#include "tarvio.h"
#include "va_walk.h"
#include "vdpauinfo.h"
#include "vdpauinfo_facts.h"

// Success gives an array of decoders, failure an object with only an error, so a reader tells the
// two apart by type.
Json json_decoders()
{
    tarvio_decoder *list = nullptr;
    size_t count = 0;
    const int rc = tarvio_decoders(nullptr, &list, &count);
    if (rc != 0)
        return Json{{"error", json_error("tarvio_decoders", rc, tarvio_strerror(rc))}};
    Json decoders = Json::array();
    for (size_t i = 0; i < count; i++) {
        const tarvio_decoder *d = tarvio_decoder_at(list, i);
        Json j;
        // A record placed on no device (VDPAU where no device can be told
        // to run it) has no address: null, not an empty text.
        const char *address = tarvio_decoder_pci_address(d);
        j["pci_address"] = *address ? Json(address) : Json(nullptr);
        // Unlike the address, an empty node or driver name leaves its member out altogether.
        if (*tarvio_decoder_render_node(d))
            j["render_node"] = tarvio_decoder_render_node(d);
        if (*tarvio_decoder_driver(d))
            j["driver"] = tarvio_decoder_driver(d);
        j["api"] = tarvio_api_name(tarvio_decoder_api(d));
        j["codec"] = tarvio_codec_name(tarvio_decoder_codec(d));
        j["profile"] = tarvio_decoder_profile(d);
        j["bit_depth"] = tarvio_decoder_bit_depth(d);
        j["chroma"] = tarvio_chroma_name(tarvio_decoder_chroma(d));
        // 0 is the driver not saying.
        if (tarvio_decoder_max_width(d))
            j["max_width"] = tarvio_decoder_max_width(d);
        if (tarvio_decoder_max_height(d))
            j["max_height"] = tarvio_decoder_max_height(d);
        decoders.push_back(j);
    }
    // The list can go here because the document holds its own copies of the texts. The records
    // read in the loop belong to the list and must not be used after this.
    tarvio_decoders_free(list);
    return decoders;
}

namespace {

// The surface's name is stored under the key given as kind: "chroma" for video surfaces, "format"
// for output and bitmap surfaces.
Json surface_json(const char *kind, const VdpauFacts::Surface &s)
{
    Json j;
    j[kind] = s.name;
    j["max_width"] = s.width;
    j["max_height"] = s.height;
    return j;
}

// A mixer value's range as its type says: the two words are signed,
// unsigned, or the bits of single-precision numbers.
Json value_json(const VdpauFacts::Value &v)
{
    // A value without a range keeps just its name and whether it is supported.
    Json j{{"name", v.name}, {"supported", v.supported}};
    if (!v.have_range)
        return j;
    auto put = [&](const char *key, uint32_t word) {
        // The same word reads differently by type: 0xFFFFFFFF becomes -1 as DT_INT and 4294967295
        // as DT_UINT. A type not listed here writes neither min nor max.
        switch (v.aux) {
        case DT_INT: j[key] = (int32_t)word; break;
        case DT_UINT: j[key] = word; break;
        case DT_FLOAT: {
            float f;
            // The bits are copied, not converted: 0x3F800000 becomes 1.0, where a cast of the
            // integer would give 1065353216.
            memcpy(&f, &word, sizeof f);
            j[key] = (double)f;
            break;
        }
        default: break;
        }
    };
    put("min", v.min);
    put("max", v.max);
    return j;
}

} // namespace

Json json_vdpau()
{
    VdpauFacts f;
    vdpauinfo_collect(&f);
    Json j = Json::object();
    // Either of these two outcomes ends the report with an error as its only member, so the lists
    // below appear only when a device was there to ask.
    if (f.outcome == VdpauFacts::not_decodable) {
        j["error"] = json_error("vdp_Iter_decoderInfo", 0,
                                "the decoder library finds no codec family decodable");
        return j;
    }
    if (f.outcome == VdpauFacts::no_device) {
        j["error"] = json_error("vdpauinfo_init", nullptr,
                                "no VDPAU device could be created on the X display");
        return j;
    }
    if (f.have_api)
        j["api_version"] = f.api_version;
    if (f.have_info)
        j["information"] = f.information;
    Json video = Json::array(), output = Json::array(), bitmap = Json::array(),
         decoders = Json::array();
    for (const auto &s : f.video_surfaces) {
        Json v = surface_json("chroma", s);
        v["ycbcr_formats"] = s.ycbcr;
        video.push_back(v);
    }
    // The profile table repeats one row; the document names each profile once.
    std::vector<uint32_t> seen;
    // Rows are told apart by id and the first one wins: ids 1, 2, 1 give two entries, the second 1
    // being dropped with its limits.
    for (const auto &d : f.decoders) {
        if (std::find(seen.begin(), seen.end(), d.id) != seen.end())
            continue;
        seen.push_back(d.id);
        decoders.push_back({{"profile", d.name},
                            {"max_level", d.level},
                            {"max_macroblocks", d.macroblocks},
                            {"max_width", d.width},
                            {"max_height", d.height}});
    }
    for (const auto &s : f.output_surfaces) {
        Json o = surface_json("format", s);
        o["native"] = s.native;
        o["ycbcr_formats"] = s.ycbcr;
        o["indexed_formats"] = s.indexed;
        output.push_back(o);
    }
    for (const auto &s : f.bitmap_surfaces)
        bitmap.push_back(surface_json("format", s));
    Json parameters = Json::array(), attributes = Json::array();
    for (const auto &v : f.parameters)
        parameters.push_back(value_json(v));
    for (const auto &v : f.attributes)
        attributes.push_back(value_json(v));
    j["video_surfaces"] = video;
    j["decoders"] = decoders;
    j["output_surfaces"] = output;
    j["bitmap_surfaces"] = bitmap;
    j["mixer"] = {{"features", f.features}, {"parameters", parameters}, {"attributes", attributes}};
    return j;
}

namespace {

// The VA-API report's walk, keeping what it finds. Opened as a guest: no
// display is a failure to note, not the end of the run.
struct VaFacts : VaVisitor {
    Json j = Json::object();
    Json pairs = Json::array();
    bool ended_early = false;
    bool no_image_formats = false;
    VaFacts() { guest = true; }

    // The version member doubles as the sign that the display was initialised: json_vaapi writes
    // the pairs only when it is there.
    void initialised(VADisplay dpy, int major, int minor) override
    {
        j["version"] = {{"major", major}, {"minor", minor}};
        if (const char *vendor = vaQueryVendorString(dpy))
            j["driver"] = vendor;
    }
    // Called for a profile and entrypoint pair during va_walk. The return value says whether the
    // walk goes on, and *result carries the error code, if there is one.
    bool pair(VADisplay dpy, int position, VAProfile profile, VAEntrypoint entrypoint,
              int *result) override
    {
        Json p{{"position", position},
               {"profile", vaProfileStr(profile)},
               {"entrypoint", vaEntrypointStr(entrypoint)}};
        Json limits = Json::object();
        const bool go_on = va_surface_attribs(
            dpy, profile, entrypoint,
            [&](const VASurfaceAttrib &a) {
                // Only the four size limits are kept; an attribute of another type gets a null key
                // and is passed over.
                const char *key = a.type == VASurfaceAttribMinWidth    ? "min_width"
                                  : a.type == VASurfaceAttribMinHeight ? "min_height"
                                  : a.type == VASurfaceAttribMaxWidth  ? "max_width"
                                  : a.type == VASurfaceAttribMaxHeight ? "max_height"
                                                                       : nullptr;
                if (key)
                    limits[key] = a.value.value.i;
            },
            result);
        for (auto &kv : limits.items())
            p[kv.key()] = kv.value();
        // The pair is stored before the outcome is looked at, so the one at which the walk stops
        // is still listed, with whatever limits were found for it.
        pairs.push_back(p);
        // A stop with *result still 0 would look like success to json_vaapi, so it is noted here.
        // The image formats are asked about now, while the display is at hand, to choose between
        // the two messages later.
        if (!go_on && *result == 0) {
            ended_early = true;
            no_image_formats = vaMaxNumImageFormats(dpy) == 0;
        }
        return go_on;
    }
};

} // namespace

Json json_vaapi(bool *opened)
{
    VaFacts v;
    // Clears what an earlier call may have left, so that the failure read after the walk belongs
    // to this walk.
    va_clear_failure();
    const int result = va_walk(v);
    // Result 3 alone does not mean that no display was opened: with a failed call on record,
    // *opened stays true and that call is reported instead.
    const VaFailure failed = va_last_failure();
    *opened = !(result == 3 && !failed.call);
    Json j = v.j;
    // The order of the tests matters: a recorded call with its status is the most exact reason and
    // goes first, then the plain result codes, and last an early end with result 0. A failed call
    // recorded while the result is 0 is not reported by this branch.
    if (failed.call && result != 0) {
        j["error"] = json_error(failed.call, failed.status, vaErrorStr(failed.status));
    } else if (!*opened) {
        j["error"] = json_error("va_open_display", result, "no VA display could be opened");
    } else if (result == -1) {
        j["error"] = json_error("entrypoint list", result, "Failed to allocate memory for entrypoint list");
    } else if (result == 5) {
        j["error"] = json_error("profile list", result, "Failed to allocate memory for profile list");
    } else if (v.ended_early) {
        j["error"] = v.no_image_formats
                         ? json_error("vaMaxNumImageFormats", 0, "the driver has no image formats")
                         : json_error("surface attribute list", 0, "no memory for the list");
    }
    // The pairs are written beside an error too, so a walk that broke off keeps what it had found.
    // An initialised display without pairs gives an empty array, while one never initialised has
    // no such member.
    if (j.contains("version"))
        j["pairs"] = v.pairs;
    return j;
}

