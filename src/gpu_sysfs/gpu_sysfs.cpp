// SPDX-License-Identifier: MIT
#include "gpu_sysfs/gpu_sysfs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <charconv>

#include "lspci/pciaccess_private.h"
#include "regular_file.h"
#include "util/decimal.h"
#include "util/io.h"


// Turns small sysfs attribute files into optional figures, so a driver that lacks a file leaves a
// gap and does not stop the report. For i915, a start reading of idle residency is carried to the
// end step, which reads it again, derives the busy share from the difference and adds the
// frequencies. The sampling call joins both steps around one pause, while a caller with its own
// window can run them itself. The amdgpu figures need no window and are read once.
const useconds_t gpu_sysfs_window_us = 1000000;

namespace {

// A sysfs attribute holding one unsigned decimal number.
std::optional<uint64_t> read_number(const std::string &path)
{
    int fd = open_regular_file(path.c_str());
    if (fd < 0)
        return std::nullopt;
    std::string text;
    read_all(fd, &text, 63);
    close(fd);
    if (text.empty())
        return std::nullopt;
    size_t used = 0;
    std::optional<uint64_t> v = parse_decimal(text, &used);
    // Only a line feed or a zero byte may follow the digits: "350\n" gives 350, while "350 MHz"
    // gives nothing.
    if (!v || (used != text.size() && text[used] != '\n' && text[used] != '\0'))
        return std::nullopt;
    return v;
}

} // namespace

uint64_t gpu_sysfs_now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

I915Start i915_start(const std::vector<I915Device> &devices, const char *pci_dir)
{
    I915Start w;
    for (const I915Device &d : devices) {
        const std::string dir = std::string(pci_dir) + "/" + d.address;
        I915Status s;
        s.card = d.card;
        // A device without a card still gets an entry in all three vectors, because i915_end pairs
        // them by index.
        w.cards.push_back(s.card.empty() ? "" : dir + "/drm/" + s.card);
        w.rc6.push_back(s.card.empty() ? std::nullopt
                                       : read_number(w.cards.back() + "/power/rc6_residency_ms"));
        w.devices.push_back(s);
    }
    return w;
}

I915Window i915_end(const I915Start &start, double window_ms)
{
    I915Window w;
    w.window_ms = window_ms;
    w.devices = start.devices;
    for (size_t i = 0; i < w.devices.size(); i++) {
        if (start.cards[i].empty())
            continue;
        I915Status &s = w.devices[i];
        const std::string &card = start.cards[i];
        s.act_freq_mhz = read_number(card + "/gt_act_freq_mhz");
        s.cur_freq_mhz = read_number(card + "/gt_cur_freq_mhz");
        s.min_freq_mhz = read_number(card + "/gt_min_freq_mhz");
        s.max_freq_mhz = read_number(card + "/gt_max_freq_mhz");
        std::optional<uint64_t> rc6_end = read_number(card + "/power/rc6_residency_ms");
        const std::optional<uint64_t> &rc6_start = start.rc6[i];
        // The order test comes before the subtraction, which is unsigned and would wrap to a huge
        // idle time if the counter had gone back.
        if (rc6_start && rc6_end && *rc6_end >= *rc6_start && w.window_ms > 0) {
            // The counter moves in coarse steps: keep the share within bounds.
            double idle = (double)(*rc6_end - *rc6_start) / w.window_ms;
            // Residency going from 5000 to 5750 ms in a 1000 ms window is 0.75 idle, so 25 percent
            // busy; a gain of 1004 ms is cut to 1.0 and gives 0.
            s.busy_percent = 100.0 * (1.0 - std::min(idle, 1.0));
        }
    }
    return w;
}

I915Window i915_sample(const std::vector<I915Device> &devices, const char *pci_dir,
                       int (*pause)(useconds_t), uint64_t (*now_us)())
{
    const I915Start start = i915_start(devices, pci_dir);
    // With no devices the call returns before the pause, so nobody waits a second for an empty
    // result.
    if (start.devices.empty())
        return I915Window();
    const uint64_t begin = now_us();
    pause(gpu_sysfs_window_us);
    // The share is divided by the measured time, since a sleep can overrun or be cut short by a
    // signal.
    const uint64_t end = now_us();
    return i915_end(start, (double)(end - begin) / 1000.0);
}

AmdgpuSysfs amdgpu_sysfs(const std::string &pci_address, const char *pci_dir)
{
    const std::string dir = std::string(pci_dir) + "/" + pci_address + "/";
    AmdgpuSysfs a;
    a.gpu_busy_percent = read_number(dir + "gpu_busy_percent");
    if (a.gpu_busy_percent && *a.gpu_busy_percent > 100)
        a.gpu_busy_percent.reset();
    a.vram_used = read_number(dir + "mem_info_vram_used");
    a.vram_total = read_number(dir + "mem_info_vram_total");
    a.gtt_used = read_number(dir + "mem_info_gtt_used");
    a.gtt_total = read_number(dir + "mem_info_gtt_total");
    return a;
}
