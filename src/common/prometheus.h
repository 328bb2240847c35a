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

#include "diagnose.h"
#include "sysfs_pcidev.h"

struct CapabilityFacts;
struct DrmUsage;
struct StatusFacts;

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

// Families and their samples, written out in the order the families were
// first declared. A family without samples is left out, so a figure the
// machine does not give is absent rather than 0.
class Metrics {
public:
    enum Type { gauge, counter };
    // name gets the application's prefix (vestra_tarvio_).
    void declare(const std::string &name, Type type, const std::string &help);
    // A sample of a declared family. A label set the family already has is
    // dropped: the first source of a figure wins, and the exposition never
    // holds a series twice. An empty label value is left out, as Prometheus
    // reads it as no label.
    void add(const std::string &name, const MetricLabels &labels, uint64_t value);
    void add(const std::string &name, const MetricLabels &labels, double value);
    std::string text() const;

private:
    struct Family {
        std::string name, help;
        Type type;
        std::vector<std::pair<std::string, std::string>> samples; // label text, value text
    };
    Family *find(const std::string &name);
    void put(const std::string &name, const MetricLabels &labels, std::string value);
    std::vector<Family> families_;
};

// The families of each report. Reports that load drivers run in a child
// process: theirs are rendered there and come back as text.
void metrics_devices(Metrics &m, const std::vector<PciDeviceRecord> &records);
// kind names the family ("decoder"), so that other capability lists get
// families of the same shape.
void metrics_capabilities(Metrics &m, const std::string &kind, const CapabilityFacts &facts);
void metrics_diagnosis(Metrics &m, const Diagnosis &d);
void metrics_status(Metrics &m, const StatusFacts &facts);
// The DRM clients' usage of one window (with -t, and each sample of the
// watch mode), summed per device: no process ids in labels.
void metrics_drm(Metrics &m, const DrmUsage &usage);
// Whether the run gathered what it set out to, and how long it took.
void metrics_scrape(Metrics &m, bool success, double seconds);

#endif
