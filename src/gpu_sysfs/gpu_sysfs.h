// SPDX-License-Identifier: MIT
// Status figures that GPU kernel drivers publish as sysfs files under the
// PCI device: the i915 driver's frequencies and RC6 residency (under the
// device's drm/cardN directory), the amdgpu driver's busy percentage and
// memory use. A file that is missing or holds no number is a figure not
// given, never an error.
#ifndef TARVIO_GPU_SYSFS_H
#define TARVIO_GPU_SYSFS_H

#include <stdint.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct I915Status {
    std::string card; // "card0"; empty when the device has no DRM card directory
    std::optional<uint64_t> act_freq_mhz, cur_freq_mhz, min_freq_mhz, max_freq_mhz;
    // Share of the window spent out of RC6, 0 to 100.
    std::optional<double> busy_percent;
};

struct I915Window {
    double window_ms = 0; // as measured
    std::vector<I915Status> devices;
};

// Microseconds of a steady clock.
uint64_t gpu_sysfs_now_us();

// A device to sample: its PCI address and the name of its DRM card
// directory as the scan found it ("card0"; "" when it has none).
struct I915Device {
    std::string address;
    std::string card;
};

// The length of the status report's one window.
extern const useconds_t gpu_sysfs_window_us;

// What the start of a window read of the devices given: the RC6 residency
// of each.
struct I915Start {
    std::vector<std::string> cards; // each device's card directory, "" for none
    std::vector<std::optional<uint64_t>> rc6;
    std::vector<I915Status> devices;
};

I915Start i915_start(const std::vector<I915Device> &devices, const char *pci_dir);
// The figures at the end of a window of window_ms that began with start:
// the busy share from the residency read again, the frequencies.
I915Window i915_end(const I915Start &start, double window_ms);

// One window for all the devices given: RC6 residency read for each at its
// start and end, a single pause of one second between, the frequencies
// read at its end. The pause and the clock are parameters so that tests do
// not wait.
I915Window i915_sample(const std::vector<I915Device> &devices, const char *pci_dir,
                       int (*pause)(useconds_t) = usleep, uint64_t (*now_us)() = gpu_sysfs_now_us);

struct AmdgpuSysfs {
    std::optional<uint64_t> gpu_busy_percent, vram_used, vram_total, gtt_used, gtt_total;
};

AmdgpuSysfs amdgpu_sysfs(const std::string &pci_address, const char *pci_dir);

#endif
