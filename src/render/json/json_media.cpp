// SPDX-License-Identifier: MIT
// The decode capabilities, the VDPAU report and the VA-API report as
// members of the document.

#include "render/json/json_report.h"

#include <algorithm>

#include <va/va.h>
#include <va/va_str.h>

#include "value/capability_facts.h"
#include "vainfo/va_walk.h"
#include "vainfo/vainfo_facts.h"
#include "vdpauinfo/vdpauinfo.h"
#include "vdpauinfo/vdpauinfo_facts.h"

Json json_capabilities(const CapabilityFacts &f)
{
    if (f.code != 0)
        return Json{{"error", json_error(f.call, f.code, f.message)}};
    Json out = Json::array();
    for (const CapabilityRecord &r : f.records) {
        Json j;
        // A record placed on no device (VDPAU where no device can be told
        // to run it) has no address: null, not an empty text.
        j["pci_address"] = r.pci_address.empty() ? Json(nullptr) : Json(r.pci_address);
        if (!r.render_node.empty())
            j["render_node"] = r.render_node;
        if (!r.driver.empty())
            j["driver"] = r.driver;
        j["api"] = r.api;
        j["codec"] = r.codec;
        j["profile"] = r.profile;
        if (f.encoding)
            j["entrypoint"] = r.entrypoint;
        j["bit_depth"] = r.bit_depth;
        j["chroma"] = r.chroma;
        // 0 is the driver not saying.
        if (r.max_width)
            j["max_width"] = r.max_width;
        if (r.max_height)
            j["max_height"] = r.max_height;
        // Empty when the driver named no mode.
        if (f.encoding)
            j["rate_control"] = r.rate_control;
        out.push_back(j);
    }
    return out;
}

namespace {

Json surface_json(const char *kind, const VdpauFacts::Surface &s)
{
    Json j;
    j[kind] = s.name;
    j["max_width"] = s.width;
    j["max_height"] = s.height;
    return j;
}

// A mixer value with its range as the text report reads it.
Json value_json(const VdpauFacts::Value &v)
{
    Json j{{"name", v.name}, {"supported", v.supported}};
    if (!v.have_range)
        return j;
    const MixerRange r = mixer_range(v.aux, v.min, v.max);
    switch (r.type) {
    case DT_INT:
        j["min"] = r.min.i;
        j["max"] = r.max.i;
        break;
    case DT_UINT:
        j["min"] = r.min.u;
        j["max"] = r.max.u;
        break;
    case DT_FLOAT:
        j["min"] = r.min.f;
        j["max"] = r.max.f;
        break;
    default: break;
    }
    return j;
}

} // namespace

Json json_vdpau(const VdpauFacts &f)
{
    Json j = Json::object();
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

// The document's name of a size limit.
const char *size_key(VASurfaceAttribType type)
{
    switch (type) {
    case VASurfaceAttribMinWidth: return "min_width";
    case VASurfaceAttribMinHeight: return "min_height";
    case VASurfaceAttribMaxWidth: return "max_width";
    case VASurfaceAttribMaxHeight: return "max_height";
    default: return nullptr;
    }
}

} // namespace

Json json_vaapi(const VaReportFacts &f)
{
    Json j = Json::object();
    Json pairs = Json::array();
    if (f.initialised) {
        j["version"] = {{"major", f.major}, {"minor", f.minor}};
        if (f.have_vendor)
            j["driver"] = f.vendor;
        for (const VaReportFacts::Pair &p : f.pairs) {
            Json pj{{"position", p.position},
                    {"profile", vaProfileStr(p.profile)},
                    {"entrypoint", vaEntrypointStr(p.entrypoint)}};
            // A later limit of a kind stands for the kind, as in the text.
            for (const VaSizeLimit &l : p.limits.limits)
                if (const char *key = size_key(l.type))
                    pj[key] = l.value;
            pairs.push_back(pj);
        }
    }
    if (!f.outcome.went_on()) {
        const VaOutcome &o = f.outcome;
        // A failed call has its VA status; any other end the report's code.
        j["error"] = json_error(o.what(), o.failed_call() ? (int)o.status : va_exit_status(o),
                                o.message());
    }
    if (f.initialised)
        j["pairs"] = pairs;
    return j;
}
