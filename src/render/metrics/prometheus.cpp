// SPDX-License-Identifier: MIT
// The metrics: each family's name, type and help, and the figures of the
// run's facts in base units (bytes, seconds, hertz, watts; ratios 0 to 1).

#include "render/metrics/prometheus.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "value/capability_facts.h"
#include "value/status_facts.h"
#include "render/run_render.h"
#include "render/status_vendors.h"
#include "util/hex.h"
#include "util/text.h"

namespace {

// Writes a run's facts as Prometheus text. metrics_document passes one Metrics object to a
// function for each part of the run; these declare their families and add samples, and text() then
// prints the families that got any. The first mention of a family, by declare or by add, fixes its
// place in the output, so the declare calls must come before the samples. Vendor figures come from
// the function in the entry that status_rendering gives, which extends the device's labels.
const char prefix[] = "vestra_tarvio_";

// Escapes the format asks for: in help text backslash and line feed, in a
// label value the double quote as well. Text from drivers and files may hold
// bytes that are no UTF-8, which the format does not allow, and controls,
// which it would pass raw to whoever reads the metrics on a terminal: each
// becomes U+FFFD, but the line feed, which is escaped.
std::string escaped(const std::string &s, bool label_value)
{
    std::string out;
    // The label value a"b\c becomes a\"b\\c; in help text the quote stays bare. The cleaning runs
    // first, on the raw text, and the escapes are added to its result.
    for (char c : terminal_text(s, "\n", "\xef\xbf\xbd")) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && label_value)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// Gives the labels as {name="value",...} in the order passed, or an empty string when none has a
// value. put also uses the result as the key of a sample, so a change here changes which samples
// count as the same.
std::string label_text(const MetricLabels &labels)
{
    std::string out;
    for (const auto &l : labels) {
        // Prometheus treats an empty label like an absent one, so callers may pass an unknown
        // driver or name as it is. An address of 0000:01:00.0 with an empty driver gives
        // {pci_address="0000:01:00.0"}.
        if (l.second.empty())
            continue;
        // out is empty only until the first label is written, which decides between the opening
        // brace and a comma.
        out += (out.empty() ? "{" : ",") + l.first + "=\"" + escaped(l.second, true) + "\"";
    }
    return out.empty() ? out : out + "}";
}

} // namespace

namespace family {
using T = MetricType;
// Metrics keeps pointers to these objects and no copies, so a family must live until text() has
// run; static storage sees to that. The names lack the common prefix, which text() puts in front.
const MetricFamily device_info{
    "device_info", T::gauge,
    "A display controller of the machine; always 1, its identity in the labels."};
const MetricFamily decoder_info{
    "decoder_info", T::gauge,
    "A profile the video driver offers on a device (decoder); always 1, the capability in the labels."};
const MetricFamily decoder_max_width{"decoder_max_width_pixels", T::gauge,
                                     "The widest picture of the profile, where the driver says."};
const MetricFamily decoder_max_height{"decoder_max_height_pixels", T::gauge,
                                      "The tallest picture of the profile, where the driver says."};
const MetricFamily encoder_info{
    "encoder_info", T::gauge,
    "A profile the video driver offers on a device (encoder); always 1, the capability in the labels."};
const MetricFamily encoder_max_width{"encoder_max_width_pixels", T::gauge,
                                     "The widest picture of the profile, where the driver says."};
const MetricFamily encoder_max_height{"encoder_max_height_pixels", T::gauge,
                                      "The tallest picture of the profile, where the driver says."};
const MetricFamily diagnosis_verdict{
    "diagnosis_verdict", T::gauge,
    "The diagnosis of a device's hardware decoding: 0 ok, 1 warning, 2 problem."};
const MetricFamily diagnosis_machine_verdict{
    "diagnosis_machine_verdict", T::gauge,
    "The diagnosis of what the machine's devices share (session, defaults): 0 ok, 1 warning, 2 "
    "problem."};
const MetricFamily diagnosis_finding_level{
    "diagnosis_finding_level", T::gauge,
    "The level of one check of the diagnosis: 0 ok, 1 warning, 2 problem; without pci_address for "
    "a check of the machine."};
const MetricFamily status_window{
    "status_window_seconds", T::gauge,
    "The window over which the status figures that need one were measured."};
const MetricFamily engine_busy{
    "engine_busy_ratio", T::gauge,
    "Share of the sampling window an engine or block of the GPU was busy, 0 to 1."};
const MetricFamily memory_used{"memory_used_bytes", T::gauge, "Memory of a region in use."};
const MetricFamily memory_total{"memory_total_bytes", T::gauge, "Size of a memory region."};
const MetricFamily frequency{"frequency_hertz", T::gauge, "The clock a domain of the GPU runs at."};
// Fed from cur_freq_mhz in intel_metrics, while the plain frequency takes act_freq_mhz; the two
// can differ on one device.
const MetricFamily frequency_requested{"frequency_requested_hertz", T::gauge,
                                       "The clock the driver asked a domain of the GPU for."};
const MetricFamily frequency_min{"frequency_min_hertz", T::gauge,
                                 "The lowest clock the driver lets a domain of the GPU run at."};
const MetricFamily frequency_max{"frequency_max_hertz", T::gauge,
                                 "The highest clock the driver lets a domain of the GPU run at."};
const MetricFamily temperature{"temperature_celsius", T::gauge, "Temperature of the GPU."};
const MetricFamily power{"power_watts", T::gauge, "Power the board draws."};
const MetricFamily power_limit{"power_limit_watts", T::gauge,
                               "The power limit the board is held to."};
const MetricFamily fan_speed{"fan_speed_ratio", T::gauge,
                             "Fan speed as a share of its maximum, 0 to 1."};
const MetricFamily pcie_link_generation{"pcie_link_generation", T::gauge,
                                        "The PCI Express generation the link runs at."};
const MetricFamily pcie_link_width{"pcie_link_width_lanes", T::gauge,
                                   "The lanes the PCI Express link runs with."};
const MetricFamily pcie_transmit{
    "pcie_transmit_bytes_per_second", T::gauge,
    "PCI Express traffic from the board, as the driver's last sample rates it."};
const MetricFamily pcie_receive{
    "pcie_receive_bytes_per_second", T::gauge,
    "PCI Express traffic to the board, as the driver's last sample rates it."};
const MetricFamily engine_sampling_period{
    "engine_sampling_period_seconds", T::gauge,
    "The period over which the driver measured an engine's busy ratio."};
const MetricFamily drm_unreadable_processes{
    "drm_unreadable_processes", T::gauge,
    "Processes whose DRM descriptors this run could not read (another user's, without "
    "privilege)."};
const MetricFamily drm_clients{"drm_clients", T::gauge,
                               "Processes with an open DRM client of the device."};
// Kept apart from engine_busy, which holds the vendor's own figures: a device can have both, and
// they measure different things.
const MetricFamily drm_engine_busy{
    "drm_engine_busy_ratio", T::gauge,
    "Share of the window the DRM clients of the device kept an engine busy, 0 to 1, from the "
    "fdinfo counters of their DRM files."};
const MetricFamily drm_memory_total{
    "drm_memory_total_bytes", T::gauge,
    "Memory of a region that the device's DRM clients hold (drm-total-/drm-memory-)."};
const MetricFamily drm_memory_resident{
    "drm_memory_resident_bytes", T::gauge,
    "Memory of a region that the device's DRM clients hold resident."};
const MetricFamily collector_success{
    "collector_success", T::gauge,
    "1 when a collector of the run gathered its part whole, 0 when it failed."};
const MetricFamily collector_duration{"collector_duration_seconds", T::gauge,
                                      "How long a collector of the run took."};
const MetricFamily scrape_success{
    "scrape_success", T::gauge,
    "1 when the run gathered every report it was asked for, 0 when one failed."};
const MetricFamily scrape_duration{"scrape_duration_seconds", T::gauge,
                                   "How long the run took to gather its facts."};
} // namespace family

// Returns the slot of a family, appending an empty one at first mention. The address is a quick
// test; the name catches a second definition of the same family, which then shares the slot, so
// HELP and TYPE are not written twice and the first definition's text stands. Use the reference
// before the next call, which may append.
Metrics::Family &Metrics::find(const MetricFamily &family)
{
    for (Family &f : families_)
        if (f.def == &family || strcmp(f.def->name, family.name) == 0)
            return f;
    families_.push_back({&family, {}});
    return families_.back();
}

// Holds a place in the output order. A family that gets no sample afterwards prints nothing, so
// declaring one that may stay empty does no harm.
void Metrics::declare(const MetricFamily &family)
{
    find(family);
}

// Keeps the first value for a label set and drops later ones, since the format allows a label set
// once in a family. The rendered text is compared: labels that differ only by an empty one count
// as the same, while the same labels in another order count as different.
void Metrics::put(const MetricFamily &family, const MetricLabels &labels, std::string value)
{
    Family &f = find(family);
    std::string key = label_text(labels);
    for (const auto &s : f.samples)
        if (s.first == key)
            return;
    f.samples.emplace_back(std::move(key), std::move(value));
}

// Whole numbers have their own overload so that large byte counts are printed digit for digit.
// Callers cast a bool or an enum to uint64_t, because a plain bool or int would suit this overload
// and the double one equally and not compile.
void Metrics::add(const MetricFamily &name, const MetricLabels &labels, uint64_t value)
{
    put(name, labels, std::to_string(value));
}

void Metrics::add(const MetricFamily &name, const MetricLabels &labels, double value)
{
    // to_chars would spell these nan and inf; the format's own spellings are written instead.
    if (std::isnan(value) || std::isinf(value)) {
        put(name, labels, std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
        return;
    }
    // The shortest text that reads back as the same number.
    char buf[64];
    // The shortest form of a double takes at most 24 characters, so buf is large enough. to_chars
    // ignores the locale, which keeps the decimal point a dot, and writes no NUL, so the end comes
    // from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    put(name, labels, std::string(buf, r.ptr));
}

// Prints each family as one block, HELP and TYPE first, as the format asks, even when its samples
// were added between those of other families. A sample line reads
// vestra_tarvio_drm_clients{pci_address="0000:01:00.0"} 2.
std::string Metrics::text() const
{
    std::string out;
    for (const Family &f : families_) {
        if (f.samples.empty())
            continue;
        const std::string name = std::string(prefix) + f.def->name;
        out += "# HELP " + name + " " + escaped(f.def->help, false) + "\n";
        out += "# TYPE " + name + (f.def->type == MetricType::counter ? " counter\n" : " gauge\n");
        for (const auto &s : f.samples)
            out += name + s.first + " " + s.second + "\n";
    }
    return out;
}

void metrics_devices(Metrics &m, const std::vector<PciDeviceRecord> &records)
{
    m.declare(family::device_info);
    for (const PciDeviceRecord &d : records) {
        MetricLabels l{{"pci_address", d.address}};
        // The shift drops the programming interface byte and keeps base class and subclass:
        // 0x030000 becomes 0x0300.
        l.emplace_back("class", hex_text(d.base.device_class >> 8));
        l.emplace_back("vendor_id", hex_text(d.base.vendor_id));
        l.emplace_back("device_id", hex_text(d.base.device_id));
        l.emplace_back("driver", d.driver);
        // The flag decides, not the string; without it the value is empty and label_text leaves
        // the label out.
        l.emplace_back("vendor_name", d.has_vendor_name ? d.vendor_name : "");
        l.emplace_back("device_name", d.has_device_name ? d.device_name : "");
        m.add(family::device_info, l, uint64_t(1));
    }
}

// Serves decoders and encoders alike: f.encoding picks the three families and adds two labels. The
// size samples carry the same labels as the info sample, so a query can join them. With no records
// the declared families stay empty and are not printed.
void metrics_capabilities(Metrics &m, const CapabilityFacts &f)
{
    const MetricFamily &info = f.encoding ? family::encoder_info : family::decoder_info;
    const MetricFamily &width = f.encoding ? family::encoder_max_width : family::decoder_max_width;
    const MetricFamily &height = f.encoding ? family::encoder_max_height : family::decoder_max_height;
    m.declare(info);
    m.declare(width);
    m.declare(height);
    for (const CapabilityRecord &r : f.records) {
        MetricLabels l{{"pci_address", r.pci_address}, {"driver", r.driver},
                       {"api", r.api},                 {"codec", r.codec},
                       {"profile", r.profile},         {"bit_depth", std::to_string(r.bit_depth)},
                       {"chroma", r.chroma}};
        // An encoder's entry point tells full-power from low-power records
        // of one profile; its few rate-control modes fit one label.
        if (f.encoding) {
            // Modes are joined by commas without spaces; a record with none gives an empty label,
            // which is then not written.
            std::string modes;
            for (const std::string &mode : r.rate_control)
                modes += (modes.empty() ? "" : ",") + mode;
            l.emplace_back("entrypoint", r.entrypoint);
            l.emplace_back("rate_control", modes);
        }
        m.add(info, l, uint64_t(1));
        // A size of 0 means unknown, and a sample would turn it into a limit of 0 pixels.
        if (r.max_width)
            m.add(width, l, uint64_t(r.max_width));
        if (r.max_height)
            m.add(height, l, uint64_t(r.max_height));
    }
}

// Writes verdicts and single findings as numbers. The help texts promise 0, 1 and 2 for ok,
// warning and problem, so the order of the levels in Finding is part of the output: a level
// inserted or moved there changes what existing alerts compare with.
void metrics_diagnosis(Metrics &m, const Diagnosis &d)
{
    // A level's number is its place in the order of levels.
    auto value = [](Finding::Level level) { return uint64_t(level); };
    m.declare(family::diagnosis_verdict);
    m.declare(family::diagnosis_machine_verdict);
    m.declare(family::diagnosis_finding_level);
    // Only the device's own findings count here; those of the machine go into the verdict family
    // after it, so a shared problem does not mark each device.
    for (const DeviceDiagnosis &dev : d.devices)
        m.add(family::diagnosis_verdict, {{"pci_address", dev.address}}, value(worst_level(dev.findings)));
    m.add(family::diagnosis_machine_verdict, {}, value(worst_level(d.machine)));
    // A machine finding has no pci_address, which keeps it apart from a device finding with the
    // same id. Two findings with one id in the same place would leave only the first.
    for (const Finding &f : d.machine)
        m.add(family::diagnosis_finding_level, {{"finding", f.id}}, value(f.level));
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            m.add(family::diagnosis_finding_level, {{"pci_address", dev.address}, {"finding", f.id}},
                  value(f.level));
}

namespace {

// The status families, declared once in the order they are written.
void declare_status(Metrics &m)
{
    // Declared ahead of all samples, so the order does not depend on which vendor's device comes
    // first or which figures it has. A new status family belongs in this list; otherwise its place
    // is set by its first sample.
    m.declare(family::status_window);
    m.declare(family::engine_busy);
    m.declare(family::memory_used);
    m.declare(family::memory_total);
    m.declare(family::frequency);
    m.declare(family::frequency_requested);
    m.declare(family::frequency_min);
    m.declare(family::frequency_max);
    m.declare(family::temperature);
    m.declare(family::power);
    m.declare(family::power_limit);
    m.declare(family::fan_speed);
    m.declare(family::pcie_link_generation);
    m.declare(family::pcie_link_width);
    m.declare(family::pcie_transmit);
    m.declare(family::pcie_receive);
    m.declare(family::engine_sampling_period);
}

// Percent to the 0 to 1 share that the ratio families promise: 25 becomes 0.25.
double ratio(double percent)
{
    return percent / 100.0;
}

} // namespace

void amdgpu_metrics(Metrics &m, const MetricLabels &dev, const AmdgpuSysfs &a)
{
    // Extends a copy of the device's labels, so one sample's engine or region label does not carry
    // over to the next.
    auto with = [&](const char *k, const char *v) {
        MetricLabels l = dev;
        l.emplace_back(k, v);
        return l;
    };
    // Each figure is tested by itself, so one that is missing costs its own sample and no other.
    if (a.gpu_busy_percent)
        m.add(family::engine_busy, with("engine", "gpu"), ratio(double(*a.gpu_busy_percent)));
    if (a.vram_used)
        m.add(family::memory_used, with("region", "vram"), *a.vram_used);
    if (a.vram_total)
        m.add(family::memory_total, with("region", "vram"), *a.vram_total);
    if (a.gtt_used)
        m.add(family::memory_used, with("region", "gtt"), *a.gtt_used);
    if (a.gtt_total)
        m.add(family::memory_total, with("region", "gtt"), *a.gtt_total);
}

void radeon_metrics(Metrics &m, const MetricLabels &dev, const RadeonReport &r)
{
    // No activity means no samples at all: the metrics show the failure by absence, where
    // radeon_json writes an error member. The second test also makes the dereference below valid.
    if (!r.unreachable.empty() || !r.activity)
        return;
    const RadeonFigures f = radeon_figures(*r.activity);
    for (const RadeonBlockFigure &b : f.busy) {
        MetricLabels l = dev;
        l.emplace_back("engine", b.name);
        m.add(family::engine_busy, l, ratio(b.percent));
    }
    // Holds pointers to the optionals in f, so *region.second tells whether the figure exists and
    // the double dereference below reaches its bytes.
    const std::pair<const char *, const std::optional<RadeonMemoryFigure> *> regions[] = {
        {"vram", &f.vram}, {"gtt", &f.gtt}};
    for (const auto &region : regions) {
        if (!*region.second)
            continue;
        MetricLabels l = dev;
        l.emplace_back("region", region.first);
        m.add(family::memory_used, l, (*region.second)->used_bytes);
        m.add(family::memory_total, l, (*region.second)->total_bytes);
    }
}

void intel_metrics(Metrics &m, const MetricLabels &dev, const I915Status &s)
{
    MetricLabels gt = dev;
    gt.emplace_back("domain", "graphics");
    const std::pair<const MetricFamily *, const std::optional<uint64_t> *> clocks[] = {
        {&family::frequency, &s.act_freq_mhz},
        {&family::frequency_requested, &s.cur_freq_mhz},
        {&family::frequency_min, &s.min_freq_mhz},
        {&family::frequency_max, &s.max_freq_mhz}};
    // The first star follows the pointer, the second opens the optional. Megahertz become hertz in
    // integer arithmetic, so 1300 is printed as 1300000000 without passing through a double.
    for (const auto &c : clocks)
        if (*c.second)
            m.add(*c.first, gt, **c.second * 1000000);
    // Tested apart from the clocks, so either can be written without the other.
    if (s.busy_percent) {
        MetricLabels l = dev;
        // Time out of RC6 covers the whole graphics tile.
        l.emplace_back("engine", "gt");
        m.add(family::engine_busy, l, ratio(*s.busy_percent));
    }
}

namespace {

// Where each NVML figure goes: its family, the label that places it and
// the factor to base units.
struct NvmlMetric {
    // Compared as text with the name of an NvmlFigure, so a figure renamed at its source must be
    // renamed here too.
    const char *figure;
    const MetricFamily *family;
    // Both null where the device's own labels already identify the sample.
    const char *label, *value;
    // Multiplies the raw figure. Exactly 1 is a special case in nvml_metrics, which then passes
    // the value on unconverted.
    double factor;
};
// Rows that share a family must differ in their label value, or put would drop the later one as a
// duplicate. A power_draw of 75000 with the factor 1e-3 comes out as 75 watts.
const NvmlMetric nvml_metrics_table[] = {
    {"gpu_clock_speed", &family::frequency, "domain", "graphics", 1e6},
    {"mem_clock_speed", &family::frequency, "domain", "memory", 1e6},
    {"gpu_clock_speed_max", &family::frequency_max, "domain", "graphics", 1e6},
    {"mem_clock_speed_max", &family::frequency_max, "domain", "memory", 1e6},
    {"gpu_util_rate", &family::engine_busy, "engine", "gpu", 0.01},
    {"mem_util_rate", &family::engine_busy, "engine", "memory", 0.01},
    {"encoder_rate", &family::engine_busy, "engine", "encoder", 0.01},
    {"decoder_rate", &family::engine_busy, "engine", "decoder", 0.01},
    {"encoder_sampling", &family::engine_sampling_period, "engine", "encoder", 1e-6},
    {"decoder_sampling", &family::engine_sampling_period, "engine", "decoder", 1e-6},
    {"used_memory", &family::memory_used, "region", "vram", 1},
    {"total_memory", &family::memory_total, "region", "vram", 1},
    {"cur_pcie_link_gen", &family::pcie_link_generation, nullptr, nullptr, 1},
    {"cur_pcie_link_width", &family::pcie_link_width, nullptr, nullptr, 1},
    // NVML rates PCI Express traffic in KB/s.
    {"pcie_tx", &family::pcie_transmit, nullptr, nullptr, 1024},
    {"pcie_rx", &family::pcie_receive, nullptr, nullptr, 1024},
    {"fan_speed", &family::fan_speed, nullptr, nullptr, 0.01},
    {"gpu_temp", &family::temperature, nullptr, nullptr, 1},
    {"power_draw", &family::power, nullptr, nullptr, 1e-3},
    {"power_draw_max", &family::power_limit, nullptr, nullptr, 1e-3},
};

} // namespace

// Looks up each figure in the table by name; one without a row is passed over without a message.
// The stage of the report is not consulted: an empty figure list simply writes nothing.
void nvml_metrics(Metrics &m, const MetricLabels &dev, const NvmlReport &r)
{
    for (const NvmlFigure &f : r.figures)
        for (const NvmlMetric &t : nvml_metrics_table) {
            if (strcmp(f.name, t.figure) != 0)
                continue;
            MetricLabels l = dev;
            if (t.label)
                l.emplace_back(t.label, t.value);
            // Skips the multiplication so that a byte count is not turned into a double, which
            // cannot hold each whole number above 2 to the 53rd.
            if (t.factor == 1)
                m.add(*t.family, l, f.value);
            else
                m.add(*t.family, l, double(f.value) * t.factor);
        }
}


void metrics_drm(Metrics &m, const DrmUsage &usage)
{
    m.declare(family::drm_unreadable_processes);
    m.declare(family::drm_clients);
    m.declare(family::drm_engine_busy);
    m.declare(family::drm_memory_total);
    m.declare(family::drm_memory_resident);
    // Written even when 0, since this function is called from metrics_status only after a walk; no
    // sample at all therefore means no walk.
    m.add(family::drm_unreadable_processes, {}, uint64_t(usage.unreadable_processes));
    for (const DrmDeviceUse &d : usage.devices) {
        const MetricLabels dev{{"pci_address", d.pdev}};
        // Counts the entries in processes, so a process with several client ids adds 1.
        m.add(family::drm_clients, dev, uint64_t(d.processes.size()));
        // An engine without a measured share gets no sample, as 0 would claim that it was idle.
        for (const DrmEngineUse &e : d.engines)
            if (e.busy_percent)
                m.add(family::drm_engine_busy,
                      MetricLabels{{"pci_address", d.pdev}, {"engine", e.name}},
                      *e.busy_percent / 100.0);
        // Total and resident are separate optionals; a region may appear in one family and be
        // absent from the other.
        for (const DrmRegion &r : d.memory) {
            const MetricLabels region{{"pci_address", d.pdev}, {"region", r.name}};
            if (r.total)
                m.add(family::drm_memory_total, region, *r.total);
            if (r.resident)
                m.add(family::drm_memory_resident, region, *r.resident);
        }
    }
}

void metrics_status(Metrics &m, const StatusFacts &f)
{
    // Must come before metrics_drm, which declares its own families, to keep the status families
    // ahead of the DRM ones.
    declare_status(m);
    // Dividing by a double keeps the fraction: 250 ms gives 0.25 seconds.
    if (f.window_ms)
        m.add(family::status_window, {}, *f.window_ms / 1000.0);
    if (f.drm_walked)
        metrics_drm(m, f.drm);
    // Two separate tests: a vendor may have no entry, and an entry may have no metrics function.
    // Either way the device still has its samples from metrics_devices.
    for (const DeviceStatus &d : f.devices)
        if (const StatusRendering *r = status_rendering(d.vendor_id))
            if (r->metrics)
                r->metrics(m, {{"pci_address", d.address}}, d);
}

// Writes the run's overall result, which has no labels. A second call on the same Metrics would
// change nothing, because put keeps the first value.
void metrics_scrape(Metrics &m, bool success, double seconds)
{
    m.declare(family::scrape_success);
    m.declare(family::scrape_duration);
    m.add(family::scrape_success, {}, uint64_t(success));
    m.add(family::scrape_duration, {}, seconds);
}

void metrics_collectors(Metrics &m, const std::vector<CollectorHealth> &health)
{
    m.declare(family::collector_success);
    m.declare(family::collector_duration);
    for (const CollectorHealth &h : health) {
        const MetricLabels l{{"collector", h.name}};
        m.add(family::collector_success, l, uint64_t(h.success));
        // A collector without a measured time still reports its success, just with no duration
        // beside it.
        if (h.seconds)
            m.add(family::collector_duration, l, *h.seconds);
    }
}

// Builds the whole text from one run. Each optional part is tested before it is opened, and a part
// that is absent leaves out its families, while device, collector and scrape figures are added on
// each run.
std::string metrics_document(const RunValue &run)
{
    Metrics m;
    metrics_devices(m, run.devices);
    const DriverPart &d = run.drivers;
    // After a failure of the driver part none of its three members is read, so no partial
    // capabilities or diagnosis are published; the other parts still are.
    if (!run.driver_failure) {
        if (d.decoders)
            metrics_capabilities(m, *d.decoders);
        if (d.encoders)
            metrics_capabilities(m, *d.encoders);
        if (d.diagnosis)
            metrics_diagnosis(m, *d.diagnosis);
    }
    if (run.status)
        metrics_status(m, *run.status);
    metrics_collectors(m, run.health);
    metrics_scrape(m, run.complete(), run.seconds);
    return m.text();
}
