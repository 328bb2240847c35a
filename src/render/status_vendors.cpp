// SPDX-License-Identifier: MIT
#include "render/status_vendors.h"

namespace {

// Maps each vendor key to the functions that put a device's figures into the JSON document and the
// metrics. A caller gets its row from status_rendering and calls through the pointers, testing
// metrics for null first, as the jingjia row has none. Each function skips a report the device
// does not hold.
const StatusRendering renderings[] = {
    {VendorKey::amd,
     [](const DeviceStatus &d, Json &e) {
         if (d.radeon)
             e["radeon"] = radeon_json(*d.radeon);
         if (d.amdgpu) {
             Json a = amdgpu_sysfs_json(*d.amdgpu);
             // An empty object adds no member, so the key is absent when there are no figures.
             if (!a.empty())
                 e["amdgpu"] = a;
         }
     },
     // The driver's own accounting comes before the register monitor's
     // where both give a figure.
     [](Metrics &m, const MetricLabels &dev, const DeviceStatus &d) {
         // Metrics::add drops a label set its family already has, so swapping these two calls
         // would change which source wins.
         if (d.amdgpu)
             amdgpu_metrics(m, dev, *d.amdgpu);
         if (d.radeon)
             radeon_metrics(m, dev, *d.radeon);
     }},
    {VendorKey::jingjia,
     [](const DeviceStatus &d, Json &e) {
         if (d.jm)
             e["jm"] = jm_json(*d.jm);
     },
     nullptr},
    {VendorKey::nvidia,
     [](const DeviceStatus &d, Json &e) {
         if (d.nvidia)
             e["nvidia"] = nvml_json(*d.nvidia);
     },
     [](Metrics &m, const MetricLabels &dev, const DeviceStatus &d) {
         if (d.nvidia)
             nvml_metrics(m, dev, *d.nvidia);
     }},
    {VendorKey::intel,
     [](const DeviceStatus &d, Json &e) {
         if (d.intel)
             e["intel"] = intel_json(*d.intel);
     },
     [](Metrics &m, const MetricLabels &dev, const DeviceStatus &d) {
         if (d.intel)
             intel_metrics(m, dev, *d.intel);
     }},
};

} // namespace

// Goes from PCI id to vendor key to row: 0x10de gives VendorKey::nvidia, then the nvidia row. An
// id outside the vendor table gives null.
const StatusRendering *status_rendering(uint16_t vendor_id)
{
    const VendorInfo *v = vendor_info(vendor_id);
    if (!v)
        return nullptr;
    for (const StatusRendering &r : renderings)
        if (r.vendor == v->key)
            return &r;
    return nullptr;
}
