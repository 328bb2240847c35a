// SPDX-License-Identifier: MIT
// What a device's status figures become in the document and in the
// metrics, per vendor of the vendor table: one row each, so that both
// renderers dispatch once, by the same table.
#ifndef TARVIO_RENDER_STATUS_VENDORS_H
#define TARVIO_RENDER_STATUS_VENDORS_H

#include <stdint.h>

#include "render/json/json_report.h"
#include "render/metrics/prometheus.h"
#include "scan/vendor.h"
#include "value/status_facts.h"

struct StatusRendering {
    VendorKey vendor;
    // Adds the device's figures as members of its object in the document.
    void (*json)(const DeviceStatus &device, Json &object);
    // Adds its figures to the metrics, labelled dev; null when the vendor's
    // figures have no families.
    void (*metrics)(Metrics &m, const MetricLabels &dev, const DeviceStatus &device);
};

// The row of a PCI vendor id; null for a vendor without a monitor.
const StatusRendering *status_rendering(uint16_t vendor_id);

#endif
