// SPDX-License-Identifier: MIT
// The status report's figures as members of the document.

#include "render/json/json_report.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "render/status_vendors.h"
#include "value/status_facts.h"

namespace {

// Turns status facts into JSON, both for the status report and for one sample of a watch.
// json_status lets the vendor's entry from status_rendering fill the device object, then
// drm_device_members adds engines, memory and clients; watch_sample_json shares that last step.
// Optional figures go through put, which writes a member only when there is a value, so a missing
// reading leaves no member while a reading of 0 is written.
template <typename T> void put(Json &j, const char *key, const std::optional<T> &v)
{
    if (v)
        j[key] = *v;
}

Json memory_json(const RadeonMemoryFigure &m)
{
    Json j{{"used_bytes", m.used_bytes}, {"total_bytes", m.total_bytes}};
    put(j, "percent", m.percent);
    return j;
}

} // namespace

Json nvml_json(const NvmlReport &r)
{
    Json j;
    j["library"] = r.library;
    // The failing stages set error and counted sets gpu_count, so a count of 0 reads as an answer
    // and not as a failure.
    switch (r.stage) {
    case NvmlReport::no_file: j["error"] = json_error("access", r.code, r.message); break;
    case NvmlReport::not_loaded: j["error"] = json_error("dlopen", 0, r.message); break;
    case NvmlReport::init_failed: j["error"] = json_error("nvmlInit", r.code, r.message); break;
    case NvmlReport::count_failed:
        j["error"] = json_error("nvmlDeviceGetCount", r.code, r.message);
        break;
    case NvmlReport::counted: j["gpu_count"] = r.count; break;
    }
    if (r.stage != NvmlReport::counted || r.count == 0)
        return j;
    // A missing handle does not end the function: the error stands beside gpu_count, and a name or
    // figures that are present still follow.
    if (!r.have_handle)
        j["error"] = json_error("nvmlDeviceGetHandleByIndex", nullptr, "no handle for device 0");
    put(j, "gpu_name", r.name);
    // A figure of the memory kind carries its unit in the member name, so used_memory would become
    // used_memory_bytes.
    for (const NvmlFigure &f : r.figures)
        j[f.kind == NvmlFigure::memory ? std::string(f.name) + "_bytes" : f.name] = f.value;
    return j;
}

Json jm_json(const JmStatus &s)
{
    Json j = Json::object();
    // The first failing step wins, in the order open, stat, read; 0 means that none of them
    // failed.
    const int err = s.open_error ? s.open_error : s.stat_error ? s.stat_error : s.read_error;
    if (err) {
        j["error"] = json_error("/proc/tarvio_0", err, strerror(err));
        return j;
    }
    // The pieces are joined with nothing between them, so a line split over two pieces comes out
    // intact.
    std::string text;
    for (const std::string &piece : s.pieces)
        text += piece;
    j["text"] = text;
    return j;
}

Json amdgpu_sysfs_json(const AmdgpuSysfs &a)
{
    Json j = Json::object();
    put(j, "gpu_busy_percent", a.gpu_busy_percent);
    put(j, "vram_used_bytes", a.vram_used);
    put(j, "vram_total_bytes", a.vram_total);
    put(j, "gtt_used_bytes", a.gtt_used);
    put(j, "gtt_total_bytes", a.gtt_total);
    return j;
}

Json intel_json(const I915Status &st)
{
    Json j = Json::object();
    if (!st.card.empty())
        j["card"] = st.card;
    put(j, "act_freq_mhz", st.act_freq_mhz);
    put(j, "cur_freq_mhz", st.cur_freq_mhz);
    put(j, "min_freq_mhz", st.min_freq_mhz);
    put(j, "max_freq_mhz", st.max_freq_mhz);
    put(j, "busy_percent", st.busy_percent);
    return j;
}

Json radeon_json(const RadeonReport &r)
{
    Json j = Json::object();
    // An unreachable device brings its own message and code 1, while skipped sampling has a fixed
    // message and no code. The second test also guards the dereference of activity further down.
    if (!r.unreachable.empty()) {
        j["error"] = json_error("GPU registers", 1, r.unreachable);
        return j;
    }
    if (!r.activity) {
        j["error"] = json_error("GPU registers", nullptr, "activity sampling skipped");
        return j;
    }
    const RadeonFigures f = radeon_figures(*r.activity);
    Json b = Json::object();
    for (const RadeonBlockFigure &block : f.busy)
        b[block.name] = block.percent;
    j["busy_percent"] = b;
    if (f.vram)
        j["vram"] = memory_json(*f.vram);
    if (f.gtt)
        j["gtt"] = memory_json(*f.gtt);
    return j;
}

namespace {

Json region_json(const DrmRegion &r)
{
    Json j = Json::object();
    put(j, "total_bytes", r.total);
    put(j, "shared_bytes", r.shared);
    put(j, "resident_bytes", r.resident);
    put(j, "purgeable_bytes", r.purgeable);
    put(j, "active_bytes", r.active);
    return j;
}

Json regions_json(const std::vector<DrmRegion> &list)
{
    Json j = Json::object();
    // Regions are keyed by name, so of two with the same name the later one would stand.
    for (const DrmRegion &r : list)
        j[r.name] = region_json(r);
    return j;
}

} // namespace

void drm_device_members(const DrmDeviceUse *use, Json &device)
{
    // Made before use is tested, so clients is an array even when use is null; engines and memory
    // are left out in that case.
    Json clients = Json::array();
    if (use) {
        if (!use->engines.empty()) {
            Json engines = Json::object();
            for (const DrmEngineUse &e : use->engines) {
                Json j = Json::object();
                put(j, "busy_percent", e.busy_percent);
                j["capacity"] = e.capacity;
                j["decode"] = e.decode;
                engines[e.name] = j;
            }
            device["engines"] = engines;
        }
        if (!use->memory.empty())
            device["memory"] = regions_json(use->memory);
        for (const DrmProcessUse &p : use->processes) {
            Json c;
            c["pid"] = p.pid;
            c["comm"] = p.comm;
            put(c, "uid", p.uid);
            c["client_ids"] = p.client_ids;
            // A process names an engine only when its share is known, as a bare number. The
            // device's engines above are objects and are listed even without a share.
            Json engines = Json::object();
            for (const DrmEngineUse &e : p.engines)
                if (e.busy_percent)
                    engines[e.name] = *e.busy_percent;
            c["engines"] = engines;
            c["memory"] = regions_json(p.memory);
            clients.push_back(c);
        }
    }
    device["clients"] = clients;
}

Json watch_sample_json(uint64_t sample, uint64_t wall_us, const std::vector<PciDeviceRecord> &records,
                       const DrmUsage &usage)
{
    // Microseconds are split into whole seconds for the calendar and a rest cut to milliseconds:
    // 1500000 gives 1970-01-01T00:00:01.500Z.
    const time_t secs = (time_t)(wall_us / 1000000);
    struct tm t;
    gmtime_r(&secs, &t);
    // Six int fields of at most 11 characters, the separators, the milliseconds, the Z and the NUL
    // come to 77 bytes, so any date fits.
    char stamp[80];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             (unsigned)(wall_us % 1000000 / 1000));
    Json j;
    j["sample"] = sample;
    j["timestamp"] = stamp;
    j["window_ms"] = usage.window_ms;
    j["unreadable_processes"] = usage.unreadable_processes;
    Json devices = Json::array();
    for (const PciDeviceRecord &r : records) {
        Json e;
        e["pci_address"] = r.address;
        e["vendor_id"] = hex_text(r.base.vendor_id, 4);
        e["device_id"] = hex_text(r.base.device_id, 4);
        if (!r.driver.empty())
            e["driver"] = r.driver;
        drm_device_members(usage.device(r.address), e);
        devices.push_back(e);
    }
    j["devices"] = devices;
    return j;
}

Json json_status(const StatusFacts &f)
{
    Json s;
    s["device_count"] = f.device_count;
    if (f.window_ms)
        s["window_ms"] = *f.window_ms;
    // Left out when no walk was made, so a 0 here means that the walk ran and counted none.
    if (f.drm_walked)
        s["unreadable_processes"] = f.drm.unreadable_processes;
    Json devices = Json::array();
    for (const DeviceStatus &d : f.devices) {
        Json e;
        e["pci_address"] = d.address;
        e["vendor_id"] = hex_text(d.vendor_id, 4);
        e["device_id"] = hex_text(d.device_id, 4);
        // A vendor without an entry still gets its identity and the DRM members.
        if (const StatusRendering *r = status_rendering(d.vendor_id))
            r->json(d, e);
        drm_device_members(f.drm.device(d.address), e);
        devices.push_back(e);
    }
    s["devices"] = devices;
    return s;
}
