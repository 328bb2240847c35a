// SPDX-License-Identifier: MIT
#include "gpu_sysfs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "pciaccess_private.h"
#include "regular_file.h"

const char *const gpu_sysfs_pci_dir = SYS_BUS_PCI_DEVICES;

namespace {

const useconds_t window_us = 1000000;

// A sysfs attribute holding one unsigned decimal number.
std::optional<uint64_t> read_number(const std::string &path)
{
    int fd = open_regular_file(path.c_str());
    if (fd < 0)
        return std::nullopt;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(buf, &end, 10);
    if (end == buf || errno != 0 || buf[0] == '-' || (*end != '\0' && *end != '\n'))
        return std::nullopt;
    return (uint64_t)v;
}

} // namespace

uint64_t gpu_sysfs_now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

I915Window i915_sample(const std::vector<I915Device> &devices, const char *pci_dir,
                       int (*pause)(useconds_t), uint64_t (*now_us)())
{
    I915Window w;
    std::vector<std::string> cards;
    std::vector<std::optional<uint64_t>> rc6_start;
    for (const I915Device &d : devices) {
        const std::string dir = std::string(pci_dir) + "/" + d.address;
        I915Status s;
        s.card = d.card;
        cards.push_back(s.card.empty() ? "" : dir + "/drm/" + s.card);
        rc6_start.push_back(s.card.empty() ? std::nullopt
                                           : read_number(cards.back() + "/power/rc6_residency_ms"));
        w.devices.push_back(s);
    }
    if (w.devices.empty())
        return w;
    const uint64_t start = now_us();
    pause(window_us);
    const uint64_t end = now_us();
    w.window_ms = (double)(end - start) / 1000.0;
    for (size_t i = 0; i < w.devices.size(); i++) {
        if (cards[i].empty())
            continue;
        I915Status &s = w.devices[i];
        const std::string &card = cards[i];
        s.act_freq_mhz = read_number(card + "/gt_act_freq_mhz");
        s.cur_freq_mhz = read_number(card + "/gt_cur_freq_mhz");
        s.min_freq_mhz = read_number(card + "/gt_min_freq_mhz");
        s.max_freq_mhz = read_number(card + "/gt_max_freq_mhz");
        std::optional<uint64_t> rc6_end = read_number(card + "/power/rc6_residency_ms");
        if (rc6_start[i] && rc6_end && *rc6_end >= *rc6_start[i] && w.window_ms > 0) {
            // The counter moves in coarse steps: keep the share within bounds.
            double idle = (double)(*rc6_end - *rc6_start[i]) / w.window_ms;
            s.busy_percent = 100.0 * (1.0 - std::min(idle, 1.0));
        }
    }
    return w;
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
