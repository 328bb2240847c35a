// SPDX-License-Identifier: MIT
#include "child/child_facts.h"

#include <math.h>
#include <stdint.h>

#include <limits>

#include "render/json/json_report.h"
#include "libtarvio/tarvio.h"

// Turns a DriverPart into one JSON reply and back, treating the incoming reply as something to be
// checked rather than believed. On the way out, one writer for each kind of fact builds a JSON
// value, and driver_part_encode gathers those of the parts that are set. On the way in,
// driver_part_decode first measures nesting, then parses, then walks the tree through In, whose
// accessors check type and range. A miss throws Refused, which only driver_part_decode catches, so
// a reply is taken whole or not at all. Writers and readers share member names by hand: a member
// added, renamed or dropped must change on both sides.
const int driver_part_format = 1;

namespace {

// The deepest fact (a device's decoded codecs in the diagnosis) lies seven
// levels down, the reply counted; anything deeper is no reply of ours, and
// is refused before it is built.
const int max_depth = 8;
// A text longer than this is no driver's name, message or string.
const size_t max_text = 64 * 1024;
// No list of a driver's answers comes near this.
const size_t max_items = 100000;

// Carries the reason from any depth of the readers to driver_part_decode. It does not derive from
// std::exception, so it needs a catch clause of its own there.
struct Refused {
    std::string why;
};

// Being noreturn, it lets the accessors go on after a failed check as if the check had held, with
// no error value to pass back. It must run inside the try block of driver_part_decode, or the
// exception travels on to that function's caller.
[[noreturn]] void refuse(const std::string &why)
{
    throw Refused{why};
}

/* ---- Writing ---- */

Json health_json(const CollectorHealth &h)
{
    // A collector without a duration is written with 0 seconds, and read_health then sets seconds
    // to 0: the difference between no time and zero time does not survive the trip.
    return {{"name", h.name}, {"success", h.success}, {"seconds", h.seconds.value_or(0)}};
}

// The encoding flag and the call name are left out, since the reader derives both from whether the
// reply holds this under decoders or encoders.
Json capabilities_json(const CapabilityFacts &f)
{
    // Starting from Json::array() matters in all these writers: a plain Json is null until
    // something is pushed, so an empty list would arrive as null and In::list would refuse it.
    Json records = Json::array();
    for (const CapabilityRecord &r : f.records)
        records.push_back({{"pci_address", r.pci_address},
                           {"render_node", r.render_node},
                           {"driver", r.driver},
                           {"api", r.api},
                           {"codec", r.codec},
                           {"profile", r.profile},
                           {"chroma", r.chroma},
                           {"bit_depth", r.bit_depth},
                           {"max_width", r.max_width},
                           {"max_height", r.max_height},
                           {"entrypoint", r.entrypoint},
                           {"rate_control", r.rate_control}});
    return {{"code", f.code}, {"message", f.message}, {"records", records}};
}

Json surface_json(const VdpauFacts::Surface &s)
{
    return {{"name", s.name},     {"width", s.width},     {"height", s.height},
            {"native", s.native}, {"ycbcr", s.ycbcr},     {"indexed", s.indexed},
            {"complete", s.complete}};
}

Json surfaces_json(const std::vector<VdpauFacts::Surface> &list)
{
    Json out = Json::array();
    for (const auto &s : list)
        out.push_back(surface_json(s));
    return out;
}

// The range goes out even when have_range is false, because read_values asks for each member
// without exception.
Json values_json(const std::vector<VdpauFacts::Value> &list)
{
    Json out = Json::array();
    for (const auto &v : list)
        out.push_back({{"name", v.name},
                       {"supported", v.supported},
                       {"aux", v.aux},
                       {"have_range", v.have_range},
                       {"min", v.min},
                       {"max", v.max},
                       {"complete", v.complete}});
    return out;
}

Json vdpau_json(const VdpauFacts &f)
{
    Json decoders = Json::array();
    for (const auto &d : f.decoders)
        decoders.push_back({{"id", d.id},
                            {"name", d.name},
                            {"level", d.level},
                            {"macroblocks", d.macroblocks},
                            {"width", d.width},
                            {"height", d.height}});
    // Enumerations travel as their numbers. Reordering the enumerators of Outcome or Section
    // changes what a reply means, which calls for a new driver_part_format.
    return {{"outcome", (int)f.outcome},
            {"reached", (int)f.reached},
            {"have_api", f.have_api},
            {"have_info", f.have_info},
            {"api_version", f.api_version},
            {"information", f.information},
            {"video_surfaces", surfaces_json(f.video_surfaces)},
            {"output_surfaces", surfaces_json(f.output_surfaces)},
            {"bitmap_surfaces", surfaces_json(f.bitmap_surfaces)},
            {"decoders", decoders},
            {"features", f.features},
            {"parameters", values_json(f.parameters)},
            {"attributes", values_json(f.attributes)}};
}

Json vaapi_json(const VaReportFacts &f)
{
    Json pairs = Json::array();
    for (const auto &p : f.pairs) {
        Json limits = Json::array();
        for (const VaSizeLimit &l : p.limits.limits)
            limits.push_back({{"type", (int)l.type}, {"value", l.value}, {"integer", l.integer}});
        // The grown flag lives in the limits structure but is written beside the limits list, as a
        // member of the pair; read_vaapi puts it back in its place.
        pairs.push_back({{"position", p.position},
                         {"profile", (int)p.profile},
                         {"entrypoint", (int)p.entrypoint},
                         {"limits", limits},
                         {"grown", p.limits.grown},
                         {"complete", p.complete}});
    }
    return {{"initialised", f.initialised},
            {"major", f.major},
            {"minor", f.minor},
            {"vendor_asked", f.vendor_asked},
            {"have_vendor", f.have_vendor},
            {"vendor", f.vendor},
            {"listing", f.listing},
            {"pairs", pairs},
            {"stop", (int)f.outcome.stop},
            {"status", (int)f.outcome.status}};
}

Json output_json(const LibraryOutput &o)
{
    return {{"out", o.out}, {"err", o.err}};
}

Json selftest_json(const SelfTestFacts &f)
{
    Json answers = Json::array();
    // Only the family identifies a question here. Its label is not sent, as the reader looks it up
    // again with selftest_question.
    for (const auto &a : f.answers)
        answers.push_back({{"family", a.family},
                           {"answered", a.answered},
                           {"result", a.result},
                           {"text", a.text},
                           {"during", output_json(a.during)}});
    return {{"reached", (int)f.reached},
            {"ended_early", f.ended_early},
            {"library", f.library},
            {"counted_before", f.counted_before},
            {"load", output_json(f.load)},
            {"load_error", f.load_error},
            {"answers", answers},
            {"unload", output_json(f.unload)},
            {"time_ms", f.time_ms},
            {"counted_after", f.counted_after},
            {"descriptors_left_open", f.descriptors_left_open}};
}

Json findings_json(const std::vector<Finding> &findings)
{
    Json out = Json::array();
    for (const Finding &f : findings) {
        // Name, value, name, value: the pairs in their order, one level less.
        Json seen = Json::array();
        // Nested pairs would put the deepest list at level eight: reply, diagnosis, devices,
        // device, findings, finding, seen, pair. The flat list ends at seven, and read_findings
        // pairs the texts up again.
        for (const auto &kv : f.seen) {
            seen.push_back(kv.first);
            seen.push_back(kv.second);
        }
        out.push_back({{"id", f.id},
                       {"level", (int)f.level},
                       {"seen", seen},
                       {"why", f.why},
                       {"remedy", f.remedy}});
    }
    return out;
}

Json diagnosis_json(const Diagnosis &d)
{
    Json devices = Json::array();
    for (const DeviceDiagnosis &dev : d.devices) {
        Json decodes = Json::array();
        // A braced list of a text and a list becomes a two-element array, not an object, because
        // its first element is not itself a name and value pair. The result is [interface, [codec,
        // ...]], the shape read_diagnosis tests for.
        for (const auto &e : dev.decodes)
            decodes.push_back({e.first, e.second});
        devices.push_back({{"address", dev.address},
                           {"driver", dev.driver},
                           {"render_node", dev.render_node},
                           {"vendor_id", dev.vendor_id},
                           {"device_id", dev.device_id},
                           {"code", dev.code},
                           {"code_text", dev.code_text},
                           {"decodes", decodes},
                           {"findings", findings_json(dev.findings)}});
    }
    return {{"devices", devices}, {"machine", findings_json(d.machine)}};
}

/* ---- Reading ---- */

// Stops at the first level too deep, building nothing.
struct DepthCheck : nlohmann::json_sax<Json> {
    // Counts the objects and arrays open at this moment, so siblings do not add up: each closing
    // bracket takes one off again.
    int depth = 0;
    bool too_deep = false;
    bool open()
    {
        // With max_depth 8, the eighth nested bracket gives 8 > 8 and passes; the ninth gives 9 >
        // 8, sets too_deep and returns false, which stops the parser at once. Nothing runs after
        // that, so the flag stays set for driver_part_decode to read.
        too_deep = ++depth > max_depth;
        return !too_deep;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t &) override { return true; }
    bool end_object() override { return depth-- > 0; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return depth-- > 0; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        // Ends the pass with too_deep still false, which is how the caller tells broken JSON from
        // deep nesting.
        return false;
    }
};

// Typed access to one object of the reply; every miss refuses it, naming
// where it was.
class In {
public:
    // Keeps a reference to the value but a copy of its place. The parsed reply must therefore
    // outlive every In made from it, while the text for the place may be a temporary.
    In(const Json &j, std::string where) : j_(j), where_(std::move(where))
    {
        if (!j_.is_object())
            refuse(where_ + " is no object");
    }
    // The returned reference points into the parsed reply. Members that no reader asks for are
    // passed over in silence; only missing ones are refused.
    const Json &member(const char *key) const
    {
        auto it = j_.find(key);
        if (it == j_.end())
            refuse(where_ + "." + key + " is missing");
        return *it;
    }
    // Tells absent from present, whatever the value. A member that is present but null counts as
    // there, and is then refused by the accessor or constructor that expects a type.
    bool has(const char *key) const { return j_.contains(key); }
    std::string at(const char *key) const { return where_ + "." + key; }
    bool boolean(const char *key) const
    {
        const Json &v = member(key);
        if (!v.is_boolean())
            refuse(at(key) + " is no boolean");
        return v.get<bool>();
    }
    long long integer(const char *key, long long min, long long max) const
    {
        const Json &v = member(key);
        long long n = 0;
        // The unsigned case has to come first, since is_number_integer also holds for unsigned
        // values. Converted directly, 18446744073709551615 would turn into -1 and pass wherever
        // min is -1, as for a VA profile. Here it exceeds the largest long long and is refused
        // before the conversion.
        if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u > (uint64_t)std::numeric_limits<long long>::max())
                refuse(at(key) + " is out of range");
            n = (long long)u;
        } else if (v.is_number_integer()) {
            n = v.get<long long>();
        } else {
            refuse(at(key) + " is no whole number");
        }
        // Both bounds are inclusive. Callers rely on this check for their narrowing casts and
        // enumeration casts, so the range they pass must fit the type they cast to.
        if (n < min || n > max)
            refuse(at(key) + " is out of range");
        return n;
    }
    uint32_t u32(const char *key) const
    {
        return (uint32_t)integer(key, 0, std::numeric_limits<uint32_t>::max());
    }
    int i32(const char *key) const
    {
        return (int)integer(key, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
    }
    // Whole numbers are accepted as well as fractions. The library writes a NaN or an infinity as
    // null, so such a value sent by the writer ends here as no number.
    double number(const char *key, double min, double max) const
    {
        const Json &v = member(key);
        if (!v.is_number())
            refuse(at(key) + " is no number");
        const double d = v.get<double>();
        // NaN compares false with both bounds, so the range test alone would let it through;
        // isfinite catches it.
        if (!isfinite(d) || d < min || d > max)
            refuse(at(key) + " is out of range");
        return d;
    }
    std::string text(const char *key) const { return text_of(member(key), at(key)); }
    std::vector<std::string> texts(const char *key) const
    {
        std::vector<std::string> out;
        size_t i = 0;
        // The index in the place counts from 0, so a bad second mode of the first encoder is
        // reported as reply.encoders.records[0].rate_control[1].
        for (const Json &v : list(key))
            out.push_back(text_of(v, at(key) + "[" + std::to_string(i++) + "]"));
        return out;
    }
    const Json &list(const char *key) const
    {
        const Json &v = member(key);
        if (!v.is_array())
            refuse(at(key) + " is no list");
        // The bound is on the number of elements, 100000 still being allowed, and is checked
        // before a caller begins to copy them.
        if (v.size() > max_items)
            refuse(at(key) + " is too long");
        return v;
    }
    // Static, so that elements of a list without a key of their own can be checked too, as
    // read_diagnosis does for codecs.
    static std::string text_of(const Json &v, const std::string &where)
    {
        if (!v.is_string())
            refuse(where + " is no text");
        // Takes a reference first, so that an overlong text is refused before it is copied. The
        // size counts bytes, not characters: 65536 pass, 65537 do not.
        const std::string &s = v.get_ref<const std::string &>();
        if (s.size() > max_text)
            refuse(where + " is too long");
        return s;
    }

private:
    const Json &j_;
    std::string where_;
};

// The objects of a list member, each with its place.
template <typename F> void each(const In &in, const char *key, F f)
{
    // Elements are visited in the order of the list, and one that is no object is refused by the
    // constructor of In before f sees it. An empty list is valid and calls f not once. The item
    // lives for one turn of the loop, so f must copy what it wants to keep.
    size_t i = 0;
    for (const Json &v : in.list(key)) {
        In item(v, in.at(key) + "[" + std::to_string(i++) + "]");
        f(item);
    }
}

// A name the library's name table gives for some value from 0 to count - 1.
bool named_by(const std::string &name, const char *(*table)(int), int count)
{
    // The table must return a string, not null, for each value below count, since the result is
    // compared with a std::string. A name for a value at or above count is not found, so count has
    // to grow with the table.
    for (int i = 0; i < count; i++)
        if (name == table(i))
            return true;
    return false;
}

bool rate_control_named(const std::string &name)
{
    // Tries each single bit of an unsigned: 1, 2, 4 and so on. Shifting out the highest bit gives
    // 0, which ends the loop; that is well defined only because the type is unsigned.
    for (unsigned bit = 1; bit; bit <<= 1)
        if (name == tarvio_rate_control_name(bit))
            return true;
    return false;
}

const PciDeviceRecord *scanned(const std::vector<PciDeviceRecord> &devices,
                               const std::string &address)
{
    // The first match wins, and the pointer leads into the caller's vector, so it is good only
    // while that vector is left unchanged.
    for (const PciDeviceRecord &d : devices)
        if (d.address == address)
            return &d;
    return nullptr;
}

CollectorHealth read_health(const In &in)
{
    // A collector added elsewhere must be added here too, or one health entry with its name makes
    // the whole reply refused.
    static const char *const names[] = {"decoders", "encoders",  "vdpau",
                                        "vaapi",    "selftest", "diagnosis"};
    CollectorHealth h;
    h.name = in.text("name");
    bool known = false;
    for (const char *n : names)
        known |= h.name == n;
    if (!known)
        refuse(in.at("name") + " names no collector");
    h.success = in.boolean("success");
    h.seconds = in.number("seconds", 0, 1e6);
    return h;
}

CapabilityFacts read_capabilities(const In &in, bool encoding,
                                  const std::vector<PciDeviceRecord> &devices)
{
    CapabilityFacts f;
    f.encoding = encoding;
    // Neither value comes from the reply; both follow from the member the caller chose to read.
    f.call = encoding ? "tarvio_encoders" : "tarvio_decoders";
    // The interface's codes are 0 or a negative errno value.
    f.code = (int)in.integer("code", -4095, 0);
    f.message = in.text("message");
    each(in, "records", [&](const In &r) {
        CapabilityRecord c;
        c.pci_address = r.text("pci_address");
        c.render_node = r.text("render_node");
        // Address and node are checked together against the scan. An address must belong to a
        // scanned device, and a node given with it must be that device's own. An address without a
        // node is accepted, as are two empty texts, but a node without an address is refused,
        // since there is no device to compare it with.
        if (!c.pci_address.empty()) {
            const PciDeviceRecord *d = scanned(devices, c.pci_address);
            if (!d)
                refuse(r.at("pci_address") + " names no device of the scan");
            if (!c.render_node.empty() && c.render_node != d->render_node)
                refuse(r.at("render_node") + " is not the device's render node");
        } else if (!c.render_node.empty()) {
            refuse(r.at("render_node") + " names a node of no device");
        }
        c.driver = r.text("driver");
        c.api = r.text("api");
        c.codec = r.text("codec");
        c.chroma = r.text("chroma");
        // These names must come from the library's tables, while driver and profile are free text
        // with only the length checked.
        if (!named_by(c.api, tarvio_api_name, 8) || !named_by(c.codec, tarvio_codec_name, 64) ||
            !named_by(c.chroma, tarvio_chroma_name, 16))
            refuse(r.at("api") + ", codec or chroma is a name no table knows");
        c.profile = r.text("profile");
        c.bit_depth = (int)r.integer("bit_depth", 0, 64);
        c.max_width = r.u32("max_width");
        c.max_height = r.u32("max_height");
        c.entrypoint = r.text("entrypoint");
        c.rate_control = r.texts("rate_control");
        // The writer sends entrypoint and rate_control for decoders too, so both are read in
        // either case. For an encoder the entrypoint must be a known name and the list of modes
        // may be empty; for a decoder both must be empty.
        if (encoding) {
            if (!named_by(c.entrypoint, tarvio_entrypoint_name, 16))
                refuse(r.at("entrypoint") + " is a name no table knows");
            for (const std::string &mode : c.rate_control)
                if (!rate_control_named(mode))
                    refuse(r.at("rate_control") + " holds a name no table knows");
        } else if (!c.entrypoint.empty() || !c.rate_control.empty()) {
            refuse(r.at("entrypoint") + " belongs to no decoder");
        }
        f.records.push_back(std::move(c));
    });
    return f;
}

std::vector<VdpauFacts::Surface> read_surfaces(const In &in, const char *key)
{
    std::vector<VdpauFacts::Surface> out;
    each(in, key, [&](const In &s) {
        VdpauFacts::Surface v;
        v.name = s.text("name");
        v.width = s.u32("width");
        v.height = s.u32("height");
        v.native = s.boolean("native");
        v.ycbcr = s.texts("ycbcr");
        v.indexed = s.texts("indexed");
        v.complete = s.boolean("complete");
        out.push_back(std::move(v));
    });
    return out;
}

std::vector<VdpauFacts::Value> read_values(const In &in, const char *key)
{
    std::vector<VdpauFacts::Value> out;
    each(in, key, [&](const In &s) {
        VdpauFacts::Value v;
        v.name = s.text("name");
        v.supported = s.boolean("supported");
        v.aux = s.u32("aux");
        v.have_range = s.boolean("have_range");
        v.min = s.u32("min");
        v.max = s.u32("max");
        v.complete = s.boolean("complete");
        out.push_back(std::move(v));
    });
    return out;
}

VdpauFacts read_vdpau(const In &in)
{
    VdpauFacts f;
    // The two named enumerators are the ends of the accepted range. An enumerator added outside
    // them is refused until the bounds here move, and the same holds for reached and for the other
    // enumerations read this way.
    f.outcome = (VdpauFacts::Outcome)in.integer("outcome", VdpauFacts::not_decodable,
                                                VdpauFacts::reported);
    f.reached = (VdpauFacts::Section)in.integer("reached", (int)VdpauFacts::Section::base,
                                                (int)VdpauFacts::Section::whole);
    f.have_api = in.boolean("have_api");
    f.have_info = in.boolean("have_info");
    f.api_version = in.u32("api_version");
    f.information = in.text("information");
    f.video_surfaces = read_surfaces(in, "video_surfaces");
    f.output_surfaces = read_surfaces(in, "output_surfaces");
    f.bitmap_surfaces = read_surfaces(in, "bitmap_surfaces");
    each(in, "decoders", [&](const In &d) {
        VdpauFacts::Decoder v;
        v.id = d.u32("id");
        v.name = d.text("name");
        v.level = d.u32("level");
        v.macroblocks = d.u32("macroblocks");
        v.width = d.u32("width");
        v.height = d.u32("height");
        f.decoders.push_back(std::move(v));
    });
    f.features = in.texts("features");
    f.parameters = read_values(in, "parameters");
    f.attributes = read_values(in, "attributes");
    return f;
}

VaReportFacts read_vaapi(const In &in)
{
    VaReportFacts f;
    f.initialised = in.boolean("initialised");
    f.major = in.i32("major");
    f.minor = in.i32("minor");
    f.vendor_asked = in.boolean("vendor_asked");
    f.have_vendor = in.boolean("have_vendor");
    f.vendor = in.text("vendor");
    f.listing = in.boolean("listing");
    each(in, "pairs", [&](const In &p) {
        VaReportFacts::Pair v;
        v.position = (int)p.integer("position", 0, std::numeric_limits<int32_t>::max());
        // libva's enumerations: VAProfileNone is -1, the rest small.
        v.profile = (VAProfile)p.integer("profile", -1, 1000);
        v.entrypoint = (VAEntrypoint)p.integer("entrypoint", 0, 1000);
        // An inner walk over the limits of this one pair; its places nest, as in
        // reply.vaapi.pairs[2].limits[0].value.
        each(p, "limits", [&](const In &l) {
            VaSizeLimit s;
            s.type = (VASurfaceAttribType)l.integer("type", 0, 1000);
            s.value = l.i32("value");
            s.integer = l.boolean("integer");
            v.limits.limits.push_back(s);
        });
        v.limits.grown = p.boolean("grown");
        v.complete = p.boolean("complete");
        f.pairs.push_back(std::move(v));
    });
    f.outcome.stop = (VaStop)in.integer("stop", (int)VaStop::none, (int)VaStop::attributes_failed);
    f.outcome.status = (VAStatus)in.i32("status");
    return f;
}

LibraryOutput read_output(const In &in, const char *key)
{
    // Wraps the member in an In of its own, so a missing or mistyped text is reported with the
    // full place, such as reply.selftest.load.err.
    In o(in.member(key), in.at(key));
    return {o.text("out"), o.text("err")};
}

SelfTestFacts read_selftest(const In &in)
{
    using Stage = SelfTestFacts::Stage;
    SelfTestFacts f;
    f.reached = (Stage)in.integer("reached", (int)Stage::counted, (int)Stage::finished);
    f.ended_early = in.boolean("ended_early");
    f.library = in.text("library");
    f.counted_before = in.boolean("counted_before");
    f.load = read_output(in, "load");
    f.load_error = in.text("load_error");
    each(in, "answers", [&](const In &a) {
        SelfTestFacts::Answer v;
        // Fills in both the family and its label for a known question, so the label never depends
        // on the text of the reply.
        if (!selftest_question(a.text("family"), &v.family, &v.label))
            refuse(a.at("family") + " is no question of the self-test");
        v.answered = a.boolean("answered");
        v.result = a.u32("result");
        v.text = a.text("text");
        v.during = read_output(a, "during");
        f.answers.push_back(std::move(v));
    });
    f.unload = read_output(in, "unload");
    // The range reaches below zero, so a negative time is accepted.
    f.time_ms = in.number("time_ms", -1e12, 1e12);
    f.counted_after = in.boolean("counted_after");
    f.descriptors_left_open = in.i32("descriptors_left_open");
    return f;
}

std::vector<Finding> read_findings(const In &in, const char *key)
{
    std::vector<Finding> out;
    each(in, key, [&](const In &j) {
        Finding f;
        f.id = j.text("id");
        f.level = (Finding::Level)j.integer("level", Finding::ok, Finding::problem);
        const std::vector<std::string> seen = j.texts("seen");
        // The loop below takes two texts at a time and reads seen[i + 1], so an odd count would
        // run past the end. Three texts leave a remainder of 1 and are refused; four give two
        // pairs.
        if (seen.size() % 2)
            refuse(j.at("seen") + " holds a name without its value");
        for (size_t i = 0; i < seen.size(); i += 2)
            f.seen.emplace_back(seen[i], seen[i + 1]);
        f.why = j.text("why");
        f.remedy = j.text("remedy");
        out.push_back(std::move(f));
    });
    return out;
}

Diagnosis read_diagnosis(const In &in, const std::vector<PciDeviceRecord> &devices)
{
    Diagnosis d;
    each(in, "devices", [&](const In &j) {
        DeviceDiagnosis dev;
        dev.address = j.text("address");
        // Unlike a capability record, a diagnosis has no case for an empty address: it is looked
        // up like any other text.
        if (!scanned(devices, dev.address))
            refuse(j.at("address") + " names no device of the scan");
        dev.driver = j.text("driver");
        dev.render_node = j.text("render_node");
        // The range makes the cast keep the value; without it 65536 would silently become 0.
        dev.vendor_id = (uint16_t)j.integer("vendor_id", 0, 0xffff);
        dev.device_id = (uint16_t)j.integer("device_id", 0, 0xffff);
        dev.code = (int)j.integer("code", -4095, 0);
        dev.code_text = j.text("code_text");
        size_t i = 0;
        // Walked by hand because each element is an array, which the constructor of In would
        // refuse. The size is tested before e[1] is touched, as indexing a constant array past its
        // end is undefined. The type of e[0] is left to text_of below.
        for (const Json &e : j.list("decodes")) {
            const std::string where = j.at("decodes") + "[" + std::to_string(i++) + "]";
            if (!e.is_array() || e.size() != 2 || !e[1].is_array())
                refuse(where + " is no interface with its codecs");
            std::vector<std::string> codecs;
            for (const Json &c : e[1])
                codecs.push_back(In::text_of(c, where));
            dev.decodes.emplace_back(In::text_of(e[0], where), std::move(codecs));
        }
        dev.findings = read_findings(j, "findings");
        d.devices.push_back(std::move(dev));
    });
    d.machine = read_findings(in, "machine");
    return d;
}

} // namespace

std::string driver_part_encode(const DriverPart &part)
{
    // A part that is not set leaves its key out altogether, which the reader takes as not set. The
    // format and the health list are written in any case, because the reader insists on both.
    Json j;
    j["format"] = driver_part_format;
    if (part.decoders)
        j["decoders"] = capabilities_json(*part.decoders);
    if (part.encoders)
        j["encoders"] = capabilities_json(*part.encoders);
    if (part.vdpau)
        j["vdpau"] = vdpau_json(*part.vdpau);
    if (part.vaapi)
        j["vaapi"] = vaapi_json(*part.vaapi);
    if (part.selftest)
        j["selftest"] = selftest_json(*part.selftest);
    if (part.diagnosis)
        j["diagnosis"] = diagnosis_json(*part.diagnosis);
    Json health = Json::array();
    for (const CollectorHealth &h : part.health)
        health.push_back(health_json(h));
    j["health"] = health;
    // What drivers and files hand over may be no UTF-8; the reply must
    // parse, so such bytes are replaced here.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool driver_part_decode(const std::string &text, const std::vector<PciDeviceRecord> &devices,
                        DriverPart *part, std::string *refused)
{
    // This first pass keeps no values. If it fails for a reason other than depth, nothing is
    // reported yet: the parse below meets the same error and gives the message for it.
    DepthCheck check;
    if (!Json::sax_parse(text, &check) && check.too_deep) {
        *refused = "reply nested deeper than " + std::to_string(max_depth) + " levels refused";
        return false;
    }
    // With exceptions turned off, bad input yields a discarded value instead of a throw, so this
    // can stand outside the try block.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *refused = "reply that is no JSON refused";
        return false;
    }
    try {
        const In in(j, "reply");
        // Checked before any other member, so a reply of another format is refused for that reason
        // and not for some member that it lacks or shapes differently.
        if (in.integer("format", 0, 1 << 30) != driver_part_format)
            refuse("reply of another format");
        // Filled as a local and moved to the caller's object only after the last check, so a
        // refused reply leaves *part as it was.
        DriverPart p;
        if (in.has("decoders"))
            p.decoders = read_capabilities(In(in.member("decoders"), "reply.decoders"), false, devices);
        if (in.has("encoders"))
            p.encoders = read_capabilities(In(in.member("encoders"), "reply.encoders"), true, devices);
        if (in.has("vdpau"))
            p.vdpau = read_vdpau(In(in.member("vdpau"), "reply.vdpau"));
        if (in.has("vaapi"))
            p.vaapi = read_vaapi(In(in.member("vaapi"), "reply.vaapi"));
        if (in.has("selftest"))
            p.selftest = read_selftest(In(in.member("selftest"), "reply.selftest"));
        if (in.has("diagnosis"))
            p.diagnosis = read_diagnosis(In(in.member("diagnosis"), "reply.diagnosis"), devices);
        each(in, "health", [&](const In &h) { p.health.push_back(read_health(h)); });
        *part = std::move(p);
        return true;
    } catch (const Refused &r) {
        *refused = "reply refused: " + r.why;
    } catch (const std::exception &e) {
        *refused = std::string("reply refused: ") + e.what();
    }
    // Reached only from the two handlers, each of which has set *refused. On success *refused is
    // not touched.
    return false;
}
