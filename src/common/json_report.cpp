// SPDX-License-Identifier: MIT
// Members of the machine-readable document. Numbers stay numbers; PCI ids
// are lower-case hexadecimal text as lspci writes them; a fact the machine
// does not give is a member left out.

#include "json_report.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <va/va.h>
#include <va/va_str.h>

#include "dec_test.h"
#include "gpu_sysfs.h"
#include "gpulib.h"
#include "jm_top.h"
#include "nvtop_facts.h"
#include "radeontop.h"
#include "sysfs_pcidev.h"
#include "tarvio.h"
#include "va_walk.h"
#include "vdpauinfo.h"
#include "vdpauinfo_facts.h"

namespace {

// The digits argument is a minimum width, filled with leading zeros, and not a limit: hex(0x300,
// 4) gives "0300", while a larger value keeps all its digits. A 32-bit value needs eight at most,
// so the buffer has room for widths up to 15.
std::string hex(unsigned value, int digits)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

// Columns 2 to 8 of a record as the library's lookup reads them: split at
// every comma, double quotes removed.
const char *const column_names[] = {"chip_name",   "device_name", "vendor_name",  "class_id",
                                    "sub_vid_pid", "driver_name", "codec_support"};

// The raw text is kept under "record" whatever its shape; the named columns are an addition made
// when the count fits. A comma inside quotes splits like any other, because quotes are dropped and
// never tracked.
Json record_json(const std::string &id, const std::string &value)
{
    Json r;
    r["id"] = id;
    r["record"] = value;
    std::vector<std::string> columns;
    std::string column;
    // The added comma closes the last column, so no separate push is needed after the loop. For
    // instance, "a,b" becomes "a,b," and yields the two columns a and b, and an empty value yields
    // one empty column.
    for (char c : value + ",") {
        if (c == ',') {
            columns.push_back(column);
            column.clear();
        } else if (c != '"') {
            column += c;
        }
    }
    // Names are given by position, so a record with one column too many or too few would put
    // values under wrong names. Such a record keeps just its id and raw text; a trailing comma,
    // which makes an eighth, empty column, is enough to cause this.
    if (columns.size() == sizeof column_names / sizeof column_names[0]) {
        for (size_t i = 0; i < columns.size(); i++)
            r[column_names[i]] = columns[i];
    }
    return r;
}

// Shared by json_database and json_query, so that both give the same message for the same
// condition.
const char database_missing[] = "no tarviolib.csv could be read";

} // namespace

// Domain, bus and device are padded hexadecimal and the function is a bare digit: domain 0, bus 3,
// device 0, function 1 gives "0000:03:00.1". json_status also hands this text to the sysfs readers
// as the device's key, so its form is more than a matter of display.
static std::string pci_address(const pci_device &d)
{
    char address[32];
    snprintf(address, sizeof address, "%04x:%02x:%02x.%u", d.domain, d.bus, d.dev, (unsigned)d.func);
    return address;
}

// A null code means there is no number to give, and the member is left out. Zero is not null: a
// caller passing 0 gets "code": 0 in the document.
Json json_error(const std::string &what, const Json &code, const std::string &message)
{
    Json e;
    e["what"] = what;
    if (!code.is_null())
        e["code"] = code;
    e["message"] = message;
    return e;
}

// An indent of -1 puts the document on one line, ended by the newline added here. Text outside
// ASCII is written as it is, and bytes that are not valid UTF-8 become the replacement character;
// with the default handler a malformed name from a driver or device would throw here and lose the
// whole document.
std::string json_text(const Json &doc)
{
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json json_tool(const std::string &version)
{
    return Json{{"name", "vestra-tarvio"}, {"version", version}};
}

// Entries follow the index order of the sysfs table. With no devices the result is an empty array,
// since it is created as an array and not left null.
Json json_devices()
{
    Json devices = Json::array();
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        Json dev;
        dev["pci_address"] = pci_address(d.base);
        // The low byte of the class is the programming interface and is shifted out, leaving base
        // class and subclass: 0x030000 becomes "0300".
        dev["class"] = hex(d.base.device_class >> 8, 4);
        dev["vendor_id"] = hex(d.base.vendor_id, 4);
        dev["device_id"] = hex(d.base.device_id, 4);
        // An empty driver name means there is none to report, so the member is omitted; the two
        // names below are omitted in the same way when their lookup returns null.
        if (d.drivername[0])
            dev["driver"] = d.drivername;
        if (const char *name = pci_device_get_vendor_name(&d.base))
            dev["vendor_name"] = name;
        if (const char *name = pci_device_get_device_name(&d.base))
            dev["device_name"] = name;
        devices.push_back(dev);
    }
    return devices;
}

// The load happens on demand, and the flag is tested again afterwards because that is how a
// failure shows. "records" is written in either case, so a reader can rely on the array being
// there beside a possible "error".
Json json_database()
{
    if (!infodb_loaded)
        load_infodb();
    Json db;
    if (!infodb_loaded)
        db["error"] = json_error("load database", nullptr, database_missing);
    Json records = Json::array();
    for (const auto &kv : info_ids)
        records.push_back(record_json(kv.first, kv.second));
    db["records"] = records;
    return db;
}

// The text must not be null, since it is searched at once. Each identity asked for gives one
// result, found or not, in the order asked, so two identical cards give two results.
Json json_query(const char *text)
{
    // With a colon the text is one identity; without, every device present
    // is looked up by its own.
    std::vector<std::string> asked;
    if (strchr(text, ':')) {
        asked.push_back(text);
    } else {
        // Here the text serves just as the echo in "text"; the identities come from the devices,
        // in the same form as one typed in, such as "8086:1912".
        for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
            pci_dev_driver d = sysfs_read_MediaDevInfo(i);
            asked.push_back(hex(d.base.vendor_id, 4) + ":" + hex(d.base.device_id, 4));
        }
    }
    Json q;
    q["text"] = text;
    Json results = Json::array();
    for (const std::string &a : asked) {
        std::string id;
        const std::string *value = gpulib_lookup(a, &id);
        // A miss still produces an entry, holding the id that the lookup wrote back. "query" keeps
        // the identity as asked, so the two can be compared.
        Json r = value ? record_json(id, *value) : Json{{"id", id}};
        r["query"] = a;
        r["found"] = value != nullptr;
        results.push_back(r);
    }
    if (!infodb_loaded)
        q["error"] = json_error("load database", nullptr, database_missing);
    q["results"] = results;
    return q;
}

// The result has two shapes: an array of decoders on success, and an object with the single member
// "error" on failure. A caller has to tell them apart by type; an empty array means that the query
// worked and found nothing.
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
        // The accessors give an empty string for an unknown text, so the first character is tested
        // before the member is written.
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
    // The list is released after the loop because every record in it is read there; the document
    // holds its own copies by now.
    tarvio_decoders_free(list);
    return decoders;
}

// The library name is written before the outcome is known, so a failed load still says which
// library was tried. In that case "answers" and "time_ms" are absent, not empty or zero.
Json json_selftest()
{
    SelfTestFacts f;
    dec_test_into(&f);
    Json t;
    t["library"] = f.library;
    if (!f.loaded) {
        t["error"] = json_error("dlopen", nullptr, f.load_error);
        return t;
    }
    Json answers = Json::array();
    for (const auto &a : f.answers)
        answers.push_back({{"family", a.family}, {"result", a.result}, {"text", a.text}});
    t["answers"] = answers;
    t["time_ms"] = f.time_ms;
    // Zero descriptors left open is a real result, so a separate flag tells it from a count that
    // could not be made.
    if (f.descriptors_counted)
        t["descriptors_left_open"] = f.descriptors_left_open;
    return t;
}

namespace {

// The kind is the member name under which the surface's own name is stored: "chroma" for video
// surfaces, "format" for output and bitmap surfaces.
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
    Json j{{"name", v.name}, {"supported", v.supported}};
    // Without a range the value is still listed, with its name and whether it is supported.
    if (!v.have_range)
        return j;
    // The same word reads differently by type: 0xffffffff is -1 as DT_INT and 4294967295 as
    // DT_UINT. A type outside the three handled writes nothing, so "min" and "max" are then
    // missing even though a range was reported.
    auto put = [&](const char *key, uint32_t word) {
        switch (v.aux) {
        case DT_INT: j[key] = (int32_t)word; break;
        case DT_UINT: j[key] = word; break;
        case DT_FLOAT: {
            float f;
            // Copying the bytes reinterprets the bits, where a cast would convert the number:
            // 0x3f800000 becomes 1.0, not 1065353216.0.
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

// Either of the two failed outcomes returns an object with nothing but "error". Past them, every
// list is present, if need be empty.
Json json_vdpau()
{
    VdpauFacts f;
    vdpauinfo_collect(&f);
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
    // Made as arrays from the start, because a default Json value is null and an empty list would
    // otherwise be written as null.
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
        // The first row with a given id wins and later ones are dropped, whatever their limits. A
        // linear search keeps the table's order.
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
    // Kept apart from j so that json_vaapi can decide whether the list belongs in the document at
    // all.
    Json pairs = Json::array();
    bool ended_early = false;
    bool no_image_formats = false;
    VaFacts() { guest = true; }

    // The presence of "version" is also the sign that initialisation was reached; json_vaapi tests
    // for it before adding the pairs.
    void initialised(VADisplay dpy, int major, int minor) override
    {
        j["version"] = {{"major", major}, {"minor", minor}};
        if (const char *vendor = vaQueryVendorString(dpy))
            j["driver"] = vendor;
    }
    // The return value tells the walk whether to go on, and *result carries its code. Both come
    // from va_surface_attribs and are passed along unchanged.
    bool pair(VADisplay dpy, int position, VAProfile profile, VAEntrypoint entrypoint,
              int *result) override
    {
        Json p{{"position", position},
               {"profile", vaProfileStr(profile)},
               {"entrypoint", vaEntrypointStr(entrypoint)}};
        // Limits are gathered separately because they arrive through the callback; attributes
        // other than the four sizes are ignored, and a size the driver does not list stays out.
        Json limits = Json::object();
        const bool go_on = va_surface_attribs(
            dpy, profile, entrypoint,
            [&](const VASurfaceAttrib &a) {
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
        // Stored before the early end is examined, so the pair at which the walk stopped is still
        // in the document with the limits found so far.
        pairs.push_back(p);
        // A stop with a result of 0 leaves no code to explain it. The reason is therefore noted
        // here, while the display is at hand: either the driver has no image formats, or the
        // attribute list had no memory.
        if (!go_on && *result == 0) {
            ended_early = true;
            no_image_formats = vaMaxNumImageFormats(dpy) == 0;
        }
        return go_on;
    }
};

} // namespace

// The walk fills a VaFacts, and its result and the recorded failure are then turned into at most
// one error. What was found before a failure stays in the document. The caller must pass a valid
// pointer, which is written on every path.
Json json_vaapi(bool *opened)
{
    VaFacts v;
    // Cleared first so that a failure read after the walk belongs to this walk and not to an
    // earlier one.
    va_clear_failure();
    const int result = va_walk(v);
    const VaFailure failed = va_last_failure();
    *opened = !(result == 3 && !failed.call);
    Json j = v.j;
    // The branches go from the most specific cause to the least. A recorded library call comes
    // first, as it has its own status and text; it counts only when the result is not 0, so a
    // failure the walk got past is not reported.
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
    // An empty "pairs" thus means that the driver was initialised and no pair was recorded, while
    // a missing one means that initialisation was not reached.
    if (j.contains("version"))
        j["pairs"] = v.pairs;
    return j;
}

namespace {

// Tests whether a value is there, not what it is, so a reading of 0 is written.
template <typename T> void put(Json &j, const char *key, const std::optional<T> &v)
{
    if (v)
        j[key] = *v;
}

// The library name and any failure are recorded before the count is looked at, so the early return
// below still leaves an explanation behind.
Json nvidia_json()
{
    NvmlFacts f;
    nvtop_collect(&f);
    Json j;
    j["library"] = f.library;
    if (!f.failed.empty())
        j["error"] = json_error(f.failed, f.code, f.message);
    if (f.have_count)
        j["gpu_count"] = f.count;
    // With no count or no device there is nothing to describe, and the name and figures are
    // skipped.
    if (!f.have_count || f.count == 0)
        return j;
    // This uses the same member as the failure above, so when both apply this message is the one
    // that remains.
    if (!f.have_handle)
        j["error"] = json_error("nvmlDeviceGetHandleByIndex", nullptr, "no handle for device 0");
    if (f.have_name)
        j["gpu_name"] = f.name;
    const device_info &d = f.info;
    // The figures the text report prints, each only when NVML gave it.
    const struct {
        const char *key;
        int bit;
        uint64_t value;
    } figures[] = {
        {"gpu_clock_speed", gpu_clock_speed_valid, d.gpu_clock_speed},
        {"mem_clock_speed", mem_clock_speed_valid, d.mem_clock_speed},
        {"gpu_clock_speed_max", gpu_clock_speed_max_valid, d.gpu_clock_speed_max},
        {"mem_clock_speed_max", mem_clock_speed_max_valid, d.mem_clock_speed_max},
        {"gpu_util_rate", gpu_util_rate_valid, d.gpu_util_rate},
        {"mem_util_rate", mem_util_rate_valid, d.mem_util_rate},
        {"free_memory_bytes", free_memory_valid, d.free_memory},
        {"used_memory_bytes", used_memory_valid, d.used_memory},
        {"total_memory_bytes", total_memory_valid, d.total_memory},
        {"cur_pcie_link_gen", cur_pcie_link_gen_valid, d.cur_pcie_link_gen},
        {"cur_pcie_link_width", cur_pcie_link_width_valid, d.cur_pcie_link_width},
        {"pcie_tx", pcie_tx_valid, d.pcie_tx},
        {"pcie_rx", pcie_rx_valid, d.pcie_rx},
        {"fan_speed", fan_speed_valid, d.fan_speed},
        {"gpu_temp", gpu_temp_valid, d.gpu_temp},
        {"power_draw", power_draw_valid, d.power_draw},
        {"power_draw_max", power_draw_max_valid, d.power_draw_max},
        {"encoder_rate", encoder_rate_valid, d.encoder_rate},
        {"encoder_sampling", encoder_sampling_valid, d.encoder_sampling},
        {"decoder_rate", decoder_rate_valid, d.decoder_rate},
        {"decoder_sampling", decoder_sampling_valid, d.decoder_sampling},
    };
    // The validity bit decides, not the value: an idle GPU with a valid rate of 0 gets the member,
    // and a figure NVML did not give is absent.
    for (const auto &fig : figures)
        if (IS_VALID(fig.bit, d.valid))
            j[fig.key] = fig.value;
    return j;
}

// A nonzero return is used as an errno value, both as the code and for its message. The object
// holds either "error" or "text", not both.
Json jm_json()
{
    std::string text;
    const int err = jm_status_text(&text);
    Json j = Json::object();
    if (err)
        j["error"] = json_error("/proc/tarvio_0", err, strerror(err));
    else
        j["text"] = text;
    return j;
}

// Each file that gave no value is left out on its own. When none did, the object is empty, which
// json_status takes as the sign to drop it.
Json amdgpu_json(const std::string &address)
{
    const AmdgpuSysfs a = amdgpu_sysfs(address, gpu_sysfs_pci_dir);
    Json j = Json::object();
    put(j, "gpu_busy_percent", a.gpu_busy_percent);
    put(j, "vram_used_bytes", a.vram_used);
    put(j, "vram_total_bytes", a.vram_total);
    put(j, "gtt_used_bytes", a.gtt_used);
    put(j, "gtt_total_bytes", a.gtt_total);
    return j;
}

// A block's share of the pass, worked out as the text report does.
double busy(uint32_t count)
{
    // Worked in floating point, so fractions survive: 30 busy samples out of 120 ticks give 25.0,
    // and 1 out of 120 gives about 0.83.
    return (float)count * 100.0f / (float)radeon_ticks();
}

Json memory_json(uint64_t used, uint64_t total)
{
    Json m{{"used_bytes", used}, {"total_bytes", total}};
    // A total of 0 would divide by zero, so the share is left out and the two byte counts remain.
    // With 512 used of 2048 it is 25.0.
    if (total)
        m["percent"] = (float)used * 100.0f / (float)total;
    return m;
}

// There are three endings: registers that cannot be reached, which also sets *unreachable and so
// stops json_status; sampling skipped, which is an error for this device alone; and a full set of
// figures.
Json radeon_json(pci_dev_driver *d, bool *unreachable)
{
    RadeonFacts f;
    radeon_collect(d, &f);
    Json j = Json::object();
    if (!f.failure.empty()) {
        j["error"] = json_error("GPU registers", 1, f.failure);
        *unreachable = true;
        return j;
    }
    if (!f.sampled) {
        j["error"] = json_error("GPU registers", nullptr, "activity sampling skipped");
        return j;
    }
    // The report's order and labels; a block the family lacks is left out.
    const struct {
        // A pointer to member lets one table row read the same block from two structures: f.masks,
        // which says whether the family has it, and f.pass, which holds its count.
        const char *name;
        uint32_t bits_t::*field;
    } blocks[] = {
        {"gpu", &bits_t::gui}, {"ee", &bits_t::ee}, {"vgt", &bits_t::vgt}, {"ta", &bits_t::ta},
        {"tc", &bits_t::tc},   {"sx", &bits_t::sx}, {"sh", &bits_t::sh},   {"spi", &bits_t::spi},
        {"smx", &bits_t::smx}, {"cr", &bits_t::cr}, {"sc", &bits_t::sc},   {"pa", &bits_t::pa},
        {"db", &bits_t::db},   {"cb", &bits_t::cb},
    };
    // A block that exists but was idle is written as 0, which differs from one that is missing.
    Json b = Json::object();
    for (const auto &block : blocks)
        if (f.masks.*block.field)
            b[block.name] = busy(f.pass.*block.field);
    j["busy_percent"] = b;
    if (f.masks.vram)
        j["vram"] = memory_json(f.pass.vram, f.vramsize);
    if (f.masks.gtt)
        j["gtt"] = memory_json(f.pass.gtt, f.gttsize);
    return j;
}

// The top byte of the 24-bit class is the base class, and 0x03 is display: 0x030200 passes, while
// an audio function at 0x040300 does not.
bool is_display(const pci_dev_driver &d)
{
    return (d.base.device_class >> 16) == 0x03;
}

} // namespace

// Works in two passes, because the Intel devices are sampled together: the first collects the
// display devices and the Intel addresses, the second builds one entry for each device.
// *unreachable is read before anything here sets it, so the caller must initialise it; if it is
// already true, no device is listed.
Json json_status(int (*pause)(useconds_t), bool *unreachable)
{
    const int8_t n = sysfs_readMediaDevice_number();
    std::vector<pci_dev_driver> shown;
    std::vector<std::string> intel;
    for (int8_t i = 0; i < n; i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (!is_display(d))
            continue;
        shown.push_back(d);
        // Addresses are added in the order of shown, and the second pass relies on that to match
        // samples to devices.
        if (d.base.vendor_id == 0x8086)
            intel.push_back(pci_address(d.base));
    }
    // One window for every Intel device of the run.
    const I915Window window = i915_sample(intel, gpu_sysfs_pci_dir, pause);
    Json s;
    // Counts every device in the table, including those that are not displays, so it can exceed
    // the length of "devices".
    s["device_count"] = n;
    if (!intel.empty())
        s["window_ms"] = window.window_ms;
    Json devices = Json::array();
    size_t next_intel = 0;
    for (pci_dev_driver &d : shown) {
        // The device that set the flag has already been added with its error; the ones after it
        // are left out.
        if (*unreachable)
            break;
        Json e;
        const std::string address = pci_address(d.base);
        e["pci_address"] = address;
        e["vendor_id"] = hex(d.base.vendor_id, 4);
        e["device_id"] = hex(d.base.device_id, 4);
        switch (d.base.vendor_id) {
        case 0x1002: {
            e["radeon"] = radeon_json(&d, unreachable);
            // Read even when the registers were out of reach, since sysfs is a separate source; an
            // entry can hold a register error beside these figures.
            Json a = amdgpu_json(address);
            if (!a.empty())
                e["amdgpu"] = a;
            break;
        }
        case 0x0731: e["jm"] = jm_json(); break;
        case 0x10de: e["nvidia"] = nvidia_json(); break;
        case 0x8086: {
            // Advances for Intel devices alone. With an NVIDIA card followed by two Intel ones,
            // the Intel cards take samples 0 and 1, not 1 and 2.
            const I915Status &st = window.devices[next_intel++];
            Json j = Json::object();
            if (!st.card.empty())
                j["card"] = st.card;
            put(j, "act_freq_mhz", st.act_freq_mhz);
            put(j, "cur_freq_mhz", st.cur_freq_mhz);
            put(j, "min_freq_mhz", st.min_freq_mhz);
            put(j, "max_freq_mhz", st.max_freq_mhz);
            put(j, "busy_percent", st.busy_percent);
            e["intel"] = j;
            break;
        }
        // This continues the loop, not the switch, so the half-built entry is dropped and the
        // device shows up in the count alone.
        default: continue;
        }
        devices.push_back(e);
    }
    s["devices"] = devices;
    return s;
}
