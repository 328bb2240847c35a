// SPDX-License-Identifier: MIT
// The metrics: each family's name, type and help, and the figures of the
// run's facts in base units (bytes, seconds, hertz, watts; ratios 0 to 1).

#include "prometheus.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "capability_facts.h"
#include "gpu_status.h"

namespace {

// Collects a run's figures as named families of samples and renders them in the Prometheus text
// format. Each metrics_ function first declares its families and then adds samples to them; the
// family list in the Metrics object is the only state they share. That order is required, because
// a sample for an undeclared family is dropped. Labels are turned into their final text when a
// sample is added, and that text identifies the sample: the first value for it stays, so call
// order decides which source wins. Rendering follows the order of declaration and leaves out
// families without samples.
const char prefix[] = "vestra_tarvio_";

// Text from drivers and files may hold bytes that are no UTF-8, which the
// format does not allow: each such byte becomes U+FFFD.
std::string valid_utf8(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // The high bits of the lead byte give the length: 0xe2 >> 4 is 14, so three bytes. A stray
        // continuation byte (0x80 to 0xbf) or a byte from 0xf8 up matches no case and gets 0,
        // which marks it invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the string fails here, before the loop below would read
        // past it.
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; k++)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF.
            const unsigned char c1 = s[i + 1];
            // In order: lead bytes C0 and C1 could only spell ASCII, E0 with a second byte under
            // A0 would fit in two bytes, ED from A0 up is a surrogate, F0 under 90 would fit in
            // three bytes, and F4 from 90 up is past the last code point. So ED A0 80, which would
            // be U+D800, is refused.
            ok = !(len == 2 && c < 0xc2) && !(len == 3 && c == 0xe0 && c1 < 0xa0) &&
                 !(len == 3 && c == 0xed && c1 >= 0xa0) && !(len == 4 && c == 0xf0 && c1 < 0x90) &&
                 !(len == 4 && (c > 0xf4 || (c == 0xf4 && c1 >= 0x90)));
        }
        // Only the one byte is given up, and the scan resumes at the next. The bytes E2 41 thus
        // become U+FFFD followed by "A"; skipping the length the lead byte announced would lose
        // good text.
        if (!ok) {
            out += "\xef\xbf\xbd";
            i++;
            continue;
        }
        out.append(s, i, len);
        i += len;
    }
    return out;
}

// Escapes the format asks for: in help text backslash and line feed, in a
// label value the double quote as well.
std::string escaped(const std::string &s, bool label_value)
{
    std::string out;
    // The replacement comes first, so the loop sees valid UTF-8 only. There each byte of a longer
    // sequence is 0x80 or above, so comparing single bytes cannot match in the middle of a
    // character.
    for (char c : valid_utf8(s)) {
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

// Renders labels in the order given, as {a="x",b="y"}, or as nothing when none remain. The result
// doubles as the sample's key in put, so callers must keep one label order per family: the same
// labels in another order would count as another sample. Label names are written unescaped and
// must already be valid.
std::string label_text(const MetricLabels &labels)
{
    std::string out;
    for (const auto &l : labels) {
        // Prometheus treats an empty label value as an absent label, so callers may pass "" for
        // something unknown, as metrics_devices does for a missing vendor name.
        if (l.second.empty())
            continue;
        out += (out.empty() ? "{" : ",") + l.first + "=\"" + escaped(l.second, true) + "\"";
    }
    return out.empty() ? out : out + "}";
}

} // namespace

// Expects the full name, prefix included, and returns null for a family not declared. The pointer
// leads into families_, to which declare appends, so callers use it at once and do not keep it.
Metrics::Family *Metrics::find(const std::string &name)
{
    for (Family &f : families_)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Declaring a name again changes nothing: the type, help and place in the output of the first
// declaration stay.
void Metrics::declare(const std::string &name, Type type, const std::string &help)
{
    if (!find(prefix + name))
        families_.push_back({prefix + name, help, type, {}});
}

// Both add functions end here, with the value already in its final text form.
void Metrics::put(const std::string &name, const MetricLabels &labels, std::string value)
{
    Family *f = find(prefix + name);
    // Nothing reports the dropped sample, so a misspelt family name, in a call or in
    // nvml_metrics_table, shows only as a figure absent from the output.
    if (!f)
        return;
    std::string key = label_text(labels);
    // The format allows one sample per name and label set, so a later one is ignored, even when
    // its value differs.
    for (const auto &s : f->samples)
        if (s.first == key)
            return;
    f->samples.emplace_back(std::move(key), std::move(value));
}

// Whole numbers keep all their digits, where a double would round above 2^53. Callers cast small
// integers to uint64_t because a plain int converts equally well to either overload and would not
// compile.
void Metrics::add(const std::string &name, const MetricLabels &labels, uint64_t value)
{
    put(name, labels, std::to_string(value));
}

void Metrics::add(const std::string &name, const MetricLabels &labels, double value)
{
    // The format spells these values its own way, unlike to_chars, so they are written by hand.
    // NaN is tested first because it compares false with 0 and would come out as "-Inf".
    if (std::isnan(value) || std::isinf(value)) {
        put(name, labels, std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf");
        return;
    }
    // The shortest text that reads back as the same number.
    char buf[64];
    // Unlike printf, to_chars ignores the locale, so the decimal point cannot become a comma. It
    // writes no terminating null, hence the string built up to r.ptr. A double's shortest form
    // takes at most 24 characters, so the buffer cannot run out.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    put(name, labels, std::string(buf, r.ptr));
}

std::string Metrics::text() const
{
    std::string out;
    for (const Family &f : families_) {
        // This lets callers declare every family they might fill: one for which the machine has no
        // figure leaves no bare HELP and TYPE lines.
        if (f.samples.empty())
            continue;
        out += "# HELP " + f.name + " " + escaped(f.help, false) + "\n";
        out += "# TYPE " + f.name + (f.type == counter ? " counter\n" : " gauge\n");
        for (const auto &s : f.samples)
            out += f.name + s.first + " " + s.second + "\n";
    }
    return out;
}

void metrics_devices(Metrics &m, const std::vector<PciDeviceRecord> &records)
{
    m.declare("device_info", Metrics::gauge,
              "A display controller of the machine; always 1, its identity in the labels.");
    // One buffer serves all three ids, since each label takes its own copy of the text.
    char id[8];
    for (const PciDeviceRecord &d : records) {
        MetricLabels l{{"pci_address", d.address}};
        // The shift drops the programming interface byte of the class code: 0x030000 becomes
        // "0300".
        snprintf(id, sizeof id, "%04x", d.base.device_class >> 8);
        l.emplace_back("class", id);
        snprintf(id, sizeof id, "%04x", d.base.vendor_id);
        l.emplace_back("vendor_id", id);
        snprintf(id, sizeof id, "%04x", d.base.device_id);
        l.emplace_back("device_id", id);
        l.emplace_back("driver", d.driver);
        l.emplace_back("vendor_name", d.has_vendor_name ? d.vendor_name : "");
        l.emplace_back("device_name", d.has_device_name ? d.device_name : "");
        m.add("device_info", l, uint64_t(1));
    }
}

void metrics_capabilities(Metrics &m, const std::string &kind, const CapabilityFacts &f)
{
    // The kind keeps the families of separate calls apart: a kind of "x" yields x_info,
    // x_max_width_pixels and x_max_height_pixels, each with the common prefix added by declare.
    const std::string info = kind + "_info", width = kind + "_max_width_pixels",
                      height = kind + "_max_height_pixels";
    m.declare(info, Metrics::gauge,
              "A profile the video driver offers on a device (" + kind +
                  "); always 1, the capability in the labels.");
    m.declare(width, Metrics::gauge, "The widest picture of the profile, where the driver says.");
    m.declare(height, Metrics::gauge, "The tallest picture of the profile, where the driver says.");
    for (const CapabilityRecord &r : f.records) {
        // The three families carry identical labels, so a query can join a profile's size to its
        // info sample.
        MetricLabels l{{"pci_address", r.pci_address}, {"driver", r.driver},
                       {"api", r.api},                 {"codec", r.codec},
                       {"profile", r.profile},         {"bit_depth", std::to_string(r.bit_depth)},
                       {"chroma", r.chroma}};
        // An encoder's entry point tells full-power from low-power records
        // of one profile; its few rate-control modes fit one label.
        if (f.encoding) {
            // The modes are joined with commas in the record's order. With no modes the value is
            // empty and label_text omits the label.
            std::string modes;
            for (const std::string &mode : r.rate_control)
                modes += (modes.empty() ? "" : ",") + mode;
            l.emplace_back("entrypoint", r.entrypoint);
            l.emplace_back("rate_control", modes);
        }
        // Records that agree in all these labels fall together into one sample, and the first
        // one's sizes stay.
        m.add(info, l, uint64_t(1));
        // Zero stands for a size not known, and writes no sample rather than a width of 0.
        if (r.max_width)
            m.add(width, l, uint64_t(r.max_width));
        if (r.max_height)
            m.add(height, l, uint64_t(r.max_height));
    }
}

namespace {

// These numbers are promised in the help texts of metrics_diagnosis, and worst relies on a graver
// level being larger. A level other than problem or warning counts as 0.
uint64_t level_value(Finding::Level level)
{
    return level == Finding::problem ? 2 : level == Finding::warning ? 1 : 0;
}

// An empty list gives 0, so a device without findings reads as ok.
uint64_t worst(const std::vector<Finding> &findings)
{
    uint64_t w = 0;
    for (const Finding &f : findings)
        w = std::max(w, level_value(f.level));
    return w;
}

} // namespace

void metrics_diagnosis(Metrics &m, const Diagnosis &d)
{
    m.declare("diagnosis_verdict", Metrics::gauge,
              "The diagnosis of a device's hardware decoding: 0 ok, 1 warning, 2 problem.");
    m.declare("diagnosis_machine_verdict", Metrics::gauge,
              "The diagnosis of what the machine's devices share (session, defaults): 0 ok, 1 "
              "warning, 2 problem.");
    m.declare("diagnosis_finding_level", Metrics::gauge,
              "The level of one check of the diagnosis: 0 ok, 1 warning, 2 problem; without "
              "pci_address for a check of the machine.");
    for (const DeviceDiagnosis &dev : d.devices)
        m.add("diagnosis_verdict", {{"pci_address", dev.address}}, worst(dev.findings));
    m.add("diagnosis_machine_verdict", {}, worst(d.machine));
    // If an id occurs twice in one list, only its first level is written here, while the verdict
    // above still takes the worst of both.
    for (const Finding &f : d.machine)
        m.add("diagnosis_finding_level", {{"finding", f.id}}, level_value(f.level));
    for (const DeviceDiagnosis &dev : d.devices)
        for (const Finding &f : dev.findings)
            m.add("diagnosis_finding_level", {{"pci_address", dev.address}, {"finding", f.id}},
                  level_value(f.level));
}

namespace {

// The status families, declared once in the order they are written.
void declare_status(Metrics &m)
{
    m.declare("status_window_seconds", Metrics::gauge,
              "The window over which the status figures that need one were measured.");
    // The vendor-specific writers below share this family and differ in the engine label.
    m.declare("engine_busy_ratio", Metrics::gauge,
              "Share of the sampling window an engine or block of the GPU was busy, 0 to 1.");
    m.declare("memory_used_bytes", Metrics::gauge, "Memory of a region in use.");
    m.declare("memory_total_bytes", Metrics::gauge, "Size of a memory region.");
    m.declare("frequency_hertz", Metrics::gauge, "The clock a domain of the GPU runs at.");
    m.declare("frequency_requested_hertz", Metrics::gauge,
              "The clock the driver asked a domain of the GPU for.");
    m.declare("frequency_min_hertz", Metrics::gauge,
              "The lowest clock the driver lets a domain of the GPU run at.");
    m.declare("frequency_max_hertz", Metrics::gauge,
              "The highest clock the driver lets a domain of the GPU run at.");
    m.declare("temperature_celsius", Metrics::gauge, "Temperature of the GPU.");
    m.declare("power_watts", Metrics::gauge, "Power the board draws.");
    m.declare("power_limit_watts", Metrics::gauge, "The power limit the board is held to.");
    m.declare("fan_speed_ratio", Metrics::gauge, "Fan speed as a share of its maximum, 0 to 1.");
    m.declare("pcie_link_generation", Metrics::gauge, "The PCI Express generation the link runs at.");
    m.declare("pcie_link_width_lanes", Metrics::gauge, "The lanes the PCI Express link runs with.");
    m.declare("pcie_transmit_bytes_per_second", Metrics::gauge,
              "PCI Express traffic from the board, as the driver's last sample rates it.");
    m.declare("pcie_receive_bytes_per_second", Metrics::gauge,
              "PCI Express traffic to the board, as the driver's last sample rates it.");
    m.declare("engine_sampling_period_seconds", Metrics::gauge,
              "The period over which the driver measured an engine's busy ratio.");
}

double ratio(double percent)
{
    return percent / 100.0;
}

void amdgpu_metrics(Metrics &m, const MetricLabels &dev, const AmdgpuSysfs &a)
{
    // Works on a copy, so dev keeps only the device's own labels for the next figure.
    auto with = [&](const char *k, const char *v) {
        MetricLabels l = dev;
        l.emplace_back(k, v);
        return l;
    };
    // Each figure is optional, and one that is missing writes no sample, so that it cannot be
    // mistaken for a measured 0.
    if (a.gpu_busy_percent)
        m.add("engine_busy_ratio", with("engine", "gpu"), ratio(double(*a.gpu_busy_percent)));
    if (a.vram_used)
        m.add("memory_used_bytes", with("region", "vram"), *a.vram_used);
    if (a.vram_total)
        m.add("memory_total_bytes", with("region", "vram"), *a.vram_total);
    if (a.gtt_used)
        m.add("memory_used_bytes", with("region", "gtt"), *a.gtt_used);
    if (a.gtt_total)
        m.add("memory_total_bytes", with("region", "gtt"), *a.gtt_total);
}

void radeon_metrics(Metrics &m, const MetricLabels &dev, const RadeonReport &r)
{
    // A board that could not be read, or has no activity sample, writes nothing at all rather than
    // zeros.
    if (!r.unreachable.empty() || !r.activity)
        return;
    const RadeonFigures f = radeon_figures(*r.activity);
    for (const RadeonBlockFigure &b : f.busy) {
        MetricLabels l = dev;
        l.emplace_back("engine", b.name);
        m.add("engine_busy_ratio", l, ratio(b.percent));
    }
    // Pointers avoid copying the optional figures; they lead into f, which lives until the
    // function returns.
    const std::pair<const char *, const std::optional<RadeonMemoryFigure> *> regions[] = {
        {"vram", &f.vram}, {"gtt", &f.gtt}};
    for (const auto &region : regions) {
        if (!*region.second)
            continue;
        MetricLabels l = dev;
        l.emplace_back("region", region.first);
        m.add("memory_used_bytes", l, (*region.second)->used_bytes);
        m.add("memory_total_bytes", l, (*region.second)->total_bytes);
    }
}

void intel_metrics(Metrics &m, const MetricLabels &dev, const I915Status &s)
{
    MetricLabels gt = dev;
    gt.emplace_back("domain", "graphics");
    const std::pair<const char *, const std::optional<uint64_t> *> clocks[] = {
        {"frequency_hertz", &s.act_freq_mhz},
        {"frequency_requested_hertz", &s.cur_freq_mhz},
        {"frequency_min_hertz", &s.min_freq_mhz},
        {"frequency_max_hertz", &s.max_freq_mhz}};
    // The conversion from MHz stays in integers: 1150 is written as 1150000000.
    for (const auto &c : clocks)
        if (*c.second)
            m.add(c.first, gt, **c.second * 1000000);
    if (s.busy_percent) {
        MetricLabels l = dev;
        // Time out of RC6 covers the whole graphics tile.
        l.emplace_back("engine", "gt");
        m.add("engine_busy_ratio", l, ratio(*s.busy_percent));
    }
}

// Where each NVML figure goes: its family, the label that places it and
// the factor to base units.
struct NvmlMetric {
    // The family is named without the prefix and must be one that declare_status declares. Label
    // and value are either both set or both null; nvml_metrics tests only the label.
    const char *figure, *family, *label, *value;
    double factor;
};
// Each factor turns the figure's unit into the family's: 50 percent times 0.01 is 0.5, and 215000
// milliwatts times 1e-3 is 215. To export another figure, add a row here and, for a new family, a
// declaration in declare_status.
const NvmlMetric nvml_metrics_table[] = {
    {"gpu_clock_speed", "frequency_hertz", "domain", "graphics", 1e6},
    {"mem_clock_speed", "frequency_hertz", "domain", "memory", 1e6},
    {"gpu_clock_speed_max", "frequency_max_hertz", "domain", "graphics", 1e6},
    {"mem_clock_speed_max", "frequency_max_hertz", "domain", "memory", 1e6},
    {"gpu_util_rate", "engine_busy_ratio", "engine", "gpu", 0.01},
    {"mem_util_rate", "engine_busy_ratio", "engine", "memory", 0.01},
    {"encoder_rate", "engine_busy_ratio", "engine", "encoder", 0.01},
    {"decoder_rate", "engine_busy_ratio", "engine", "decoder", 0.01},
    {"encoder_sampling", "engine_sampling_period_seconds", "engine", "encoder", 1e-6},
    {"decoder_sampling", "engine_sampling_period_seconds", "engine", "decoder", 1e-6},
    {"used_memory", "memory_used_bytes", "region", "vram", 1},
    {"total_memory", "memory_total_bytes", "region", "vram", 1},
    {"cur_pcie_link_gen", "pcie_link_generation", nullptr, nullptr, 1},
    {"cur_pcie_link_width", "pcie_link_width_lanes", nullptr, nullptr, 1},
    // NVML rates PCI Express traffic in KB/s.
    {"pcie_tx", "pcie_transmit_bytes_per_second", nullptr, nullptr, 1024},
    {"pcie_rx", "pcie_receive_bytes_per_second", nullptr, nullptr, 1024},
    {"fan_speed", "fan_speed_ratio", nullptr, nullptr, 0.01},
    {"gpu_temp", "temperature_celsius", nullptr, nullptr, 1},
    {"power_draw", "power_watts", nullptr, nullptr, 1e-3},
    {"power_draw_max", "power_limit_watts", nullptr, nullptr, 1e-3},
};

void nvml_metrics(Metrics &m, const MetricLabels &dev, const NvmlReport &r)
{
    // Figures without a row are passed over. The inner loop does not stop at a match, so one
    // figure may feed several families.
    for (const NvmlFigure &f : r.figures)
        for (const NvmlMetric &t : nvml_metrics_table) {
            if (strcmp(f.name, t.figure) != 0)
                continue;
            MetricLabels l = dev;
            if (t.label)
                l.emplace_back(t.label, t.value);
            // With a factor of 1 the figure is passed on as it is, so byte counts do not take the
            // detour through double.
            if (t.factor == 1)
                m.add(t.family, l, f.value);
            else
                m.add(t.family, l, double(f.value) * t.factor);
        }
}

} // namespace

void metrics_drm(Metrics &m, const DrmUsage &usage)
{
    m.declare("drm_unreadable_processes", Metrics::gauge,
              "Processes whose DRM descriptors this run could not read (another user's, "
              "without privilege).");
    m.declare("drm_clients", Metrics::gauge, "Processes with an open DRM client of the device.");
    // This is kept apart from engine_busy_ratio, since the two measure differently and, under one
    // name, equal engine labels would make put drop one of them.
    m.declare("drm_engine_busy_ratio", Metrics::gauge,
              "Share of the window the DRM clients of the device kept an engine busy, 0 to 1, "
              "from the fdinfo counters of their DRM files.");
    m.declare("drm_memory_total_bytes", Metrics::gauge,
              "Memory of a region that the device's DRM clients hold (drm-total-/drm-memory-).");
    m.declare("drm_memory_resident_bytes", Metrics::gauge,
              "Memory of a region that the device's DRM clients hold resident.");
    // The count belongs to the whole machine, so it has no labels, and it is written even when it
    // is 0.
    m.add("drm_unreadable_processes", {}, uint64_t(usage.unreadable_processes));
    for (const DrmDeviceUse &d : usage.devices) {
        const MetricLabels dev{{"pci_address", d.pdev}};
        // This counts processes, not open files, so a process with several DRM files of the device
        // is meant to appear once.
        m.add("drm_clients", dev, uint64_t(d.processes.size()));
        for (const DrmEngineUse &e : d.engines)
            if (e.busy_percent)
                m.add("drm_engine_busy_ratio",
                      MetricLabels{{"pci_address", d.pdev}, {"engine", e.name}},
                      *e.busy_percent / 100.0);
        for (const DrmRegion &r : d.memory) {
            const MetricLabels region{{"pci_address", d.pdev}, {"region", r.name}};
            // Total and resident sizes are tested separately, as a region may have one without the
            // other.
            if (r.total)
                m.add("drm_memory_total_bytes", region, *r.total);
            if (r.resident)
                m.add("drm_memory_resident_bytes", region, *r.resident);
        }
    }
}

void metrics_status(Metrics &m, const StatusFacts &f)
{
    // Declaring first puts these families ahead of the DRM ones in the output, and must precede
    // the samples below.
    declare_status(m);
    // The window is converted to seconds: 250 ms gives 0.25.
    if (f.window_ms)
        m.add("status_window_seconds", {}, *f.window_ms / 1000.0);
    // Without a walk over the processes even the unreadable count stays out, since a 0 there would
    // claim that all had been read.
    if (f.drm_walked)
        metrics_drm(m, f.drm);
    for (const DeviceStatus &d : f.devices) {
        // If a device has both amdgpu and radeon figures for region "vram", both produce the same
        // label text, and put keeps the amdgpu value.
        const MetricLabels dev{{"pci_address", d.address}};
        // The driver's own accounting comes before the register monitor's
        // where both give a figure.
        if (d.amdgpu)
            amdgpu_metrics(m, dev, *d.amdgpu);
        if (d.radeon)
            radeon_metrics(m, dev, *d.radeon);
        if (d.nvidia)
            nvml_metrics(m, dev, *d.nvidia);
        if (d.intel)
            intel_metrics(m, dev, *d.intel);
    }
}

// The caller decides what counts as success and measures the time; both samples are written for a
// failed run too, as 0 and its duration.
void metrics_scrape(Metrics &m, bool success, double seconds)
{
    m.declare("scrape_success", Metrics::gauge,
              "1 when the run gathered every report it was asked for, 0 when one failed.");
    m.declare("scrape_duration_seconds", Metrics::gauge, "How long the run took to gather its facts.");
    m.add("scrape_success", {}, uint64_t(success));
    m.add("scrape_duration_seconds", {}, seconds);
}
