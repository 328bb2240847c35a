// SPDX-License-Identifier: MIT
// The run's facts for monitoring systems: Prometheus text exposition
// (format 0.0.4), rendered from the same values as the JSON document, and
// the atomic write of a metrics file that node_exporter's textfile
// collector reads.
#ifndef TARVIO_PROMETHEUS_H
#define TARVIO_PROMETHEUS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "diagnose/findings.h"
#include "lspci/sysfs_pcidev.h"

struct CapabilityFacts;
struct DrmUsage;
struct StatusFacts;
struct AmdgpuSysfs;
struct RadeonReport;
struct I915Status;
struct NvmlReport;

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

enum class MetricType { gauge, counter };

// A family of the catalogue: its name without the application's prefix
// (vestra_tarvio_), its type and its help. Samples name their family by
// one of these objects, never by text, so a family that is not in the
// catalogue does not build.
struct MetricFamily {
    const char *name;
    MetricType type;
    const char *help;
};

// The catalogue: every family the tool writes.
namespace family {
extern const MetricFamily device_info;
extern const MetricFamily decoder_info, decoder_max_width, decoder_max_height;
extern const MetricFamily encoder_info, encoder_max_width, encoder_max_height;
extern const MetricFamily diagnosis_verdict, diagnosis_machine_verdict, diagnosis_finding_level;
extern const MetricFamily status_window, engine_busy, memory_used, memory_total, frequency,
    frequency_requested, frequency_min, frequency_max, temperature, power, power_limit, fan_speed,
    pcie_link_generation, pcie_link_width, pcie_transmit, pcie_receive, engine_sampling_period;
extern const MetricFamily drm_unreadable_processes, drm_clients, drm_engine_busy, drm_memory_total,
    drm_memory_resident;
extern const MetricFamily collector_success, collector_duration;
extern const MetricFamily scrape_success, scrape_duration;
} // namespace family

// Families and their samples, written out in the order the families were
// first declared (a family first given a sample undeclared is declared
// then). A family without samples is left out, so a figure the machine
// does not give is absent rather than 0.
class Metrics {
public:
    void declare(const MetricFamily &family);
    // A sample. A label set the family already has is dropped: the first
    // source of a figure wins, and the exposition never holds a series
    // twice. An empty label value is left out, as Prometheus reads it as no
    // label.
    void add(const MetricFamily &family, const MetricLabels &labels, uint64_t value);
    void add(const MetricFamily &family, const MetricLabels &labels, double value);
    std::string text() const;

private:
    struct Family {
        const MetricFamily *def;
        std::vector<std::pair<std::string, std::string>> samples; // label text, value text
    };
    Family &find(const MetricFamily &family);
    void put(const MetricFamily &family, const MetricLabels &labels, std::string value);
    std::vector<Family> families_;
};

// The families of each report, rendered from its facts.
void metrics_devices(Metrics &m, const std::vector<PciDeviceRecord> &records);
// Decode or encode capabilities, as facts.encoding says: families of the
// same shape.
void metrics_capabilities(Metrics &m, const CapabilityFacts &facts);
void metrics_diagnosis(Metrics &m, const Diagnosis &d);
void metrics_status(Metrics &m, const StatusFacts &facts);
// The figures of one device's monitors, labelled dev.
void amdgpu_metrics(Metrics &m, const MetricLabels &dev, const AmdgpuSysfs &figures);
void radeon_metrics(Metrics &m, const MetricLabels &dev, const RadeonReport &report);
void intel_metrics(Metrics &m, const MetricLabels &dev, const I915Status &status);
void nvml_metrics(Metrics &m, const MetricLabels &dev, const NvmlReport &report);
// The DRM clients' usage of one window (with -t, and each sample of the
// watch mode), summed per device: no process ids in labels.
void metrics_drm(Metrics &m, const DrmUsage &usage);
// Per collector of the run: whether it gathered its part, and how long it
// took.
struct CollectorHealth;
void metrics_collectors(Metrics &m, const std::vector<CollectorHealth> &health);
// Whether the run gathered what it set out to, and how long it took.
void metrics_scrape(Metrics &m, bool success, double seconds);

#endif
