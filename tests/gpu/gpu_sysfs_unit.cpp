// SPDX-License-Identifier: MIT
// The i915 sampling window from fixture files: the share of the window out
// of RC6, computed from the residency read before and after the one pause,
// whatever the number of devices.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gpu_sysfs/gpu_sysfs.h"

namespace fs = std::filesystem;

namespace {

fs::path dir;
int pauses;
uint64_t clock_us;
// RC6 residency (ms) each device's file holds after the pause; -1: none.
std::vector<long long> rc6_after;

void put(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

fs::path rc6_file(size_t i)
{
    return dir / ("0000:0" + std::to_string(i) + ":00.0") / "drm/card0/power/rc6_residency_ms";
}

// A second passes, during which the residencies move.
int fake_pause(useconds_t us)
{
    pauses++;
    clock_us += us;
    for (size_t i = 0; i < rc6_after.size(); i++)
        if (rc6_after[i] >= 0)
            put(rc6_file(i), std::to_string(rc6_after[i]) + "\n");
    return 0;
}

uint64_t fake_now() { return clock_us; }

} // namespace

TEST(I915Window, BusyShareFromRc6ResidencyOverOneWindow)
{
    char tmpl[] = "/tmp/tarvio-i915.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    struct Dev {
        long long before, after; // -1: no file
        double busy;             // -1: no share
    };
    const Dev devs[] = {
        {1000, 1250, 75.0},  // a quarter of the second in RC6
        {5000, 6000, 0.0},   // idle all the time
        {7000, 7000, 100.0}, // never in RC6
        {9000, 9900 + 500, 0.0}, // the counter's steps overshoot: never below 0
        {-1, -1, -1},        // no RC6 file
        {800, 700, -1},      // a counter that went back is no figure
    };
    std::vector<I915Device> addrs;
    rc6_after.clear();
    for (size_t i = 0; i < sizeof devs / sizeof devs[0]; i++) {
        addrs.push_back({"0000:0" + std::to_string(i) + ":00.0", "card0"});
        fs::create_directories(dir / addrs.back().address / "drm/card0");
        if (devs[i].before >= 0)
            put(rc6_file(i), std::to_string(devs[i].before) + "\n");
        rc6_after.push_back(devs[i].after);
    }
    pauses = 0;
    clock_us = 5000000;
    I915Window w = i915_sample(addrs, dir.c_str(), fake_pause, fake_now);
    EXPECT_EQ(pauses, 1);
    EXPECT_DOUBLE_EQ(w.window_ms, 1000.0);
    ASSERT_EQ(w.devices.size(), addrs.size());
    for (size_t i = 0; i < addrs.size(); i++) {
        SCOPED_TRACE(addrs[i].address);
        EXPECT_EQ(w.devices[i].card, "card0");
        if (devs[i].busy < 0) {
            EXPECT_FALSE(w.devices[i].busy_percent.has_value());
        } else {
            ASSERT_TRUE(w.devices[i].busy_percent.has_value());
            EXPECT_DOUBLE_EQ(*w.devices[i].busy_percent, devs[i].busy);
        }
    }
    fs::remove_all(dir);
}

TEST(I915Window, NoIntelDeviceNoPause)
{
    pauses = 0;
    I915Window w = i915_sample({}, "/nonexistent", fake_pause, fake_now);
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(w.devices.empty());
}

// The figures come from the card the scan found, and a device without one
// has none.
TEST(I915Window, FiguresOfTheScansCard)
{
    char tmpl[] = "/tmp/tarvio-i915.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    rc6_after.clear();
    for (const char *card : {"card10", "card2", "cardX", "renderD128"})
        put(dir / "0000:00:02.0/drm" / card / "gt_cur_freq_mhz", std::string(card) + "\n");
    put(dir / "0000:00:02.0/drm/card2/gt_cur_freq_mhz", "450\n");
    fs::create_directories(dir / "0000:00:03.0/drm/card0");
    put(dir / "0000:00:03.0/drm/card0/gt_cur_freq_mhz", "300\n");
    I915Window w = i915_sample({{"0000:00:02.0", "card2"}, {"0000:00:03.0", ""}}, dir.c_str(),
                               fake_pause, fake_now);
    ASSERT_EQ(w.devices.size(), 2u);
    EXPECT_EQ(w.devices[0].card, "card2");
    EXPECT_EQ(w.devices[0].cur_freq_mhz, std::optional<uint64_t>(450));
    EXPECT_EQ(w.devices[1].card, "");
    EXPECT_FALSE(w.devices[1].cur_freq_mhz.has_value());
    fs::remove_all(dir);
}
