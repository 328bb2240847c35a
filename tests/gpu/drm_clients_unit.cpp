// SPDX-License-Identifier: MIT
// The DRM client collector on fixture /proc trees: what each driver's keys
// become, and the usage between two readings with a clock the test sets.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "gpu_sysfs/drm_clients.h"
#include "drm_fixtures.h"

using namespace drm_fixture;

namespace {

uint64_t clock_us;
uint64_t fake_now()
{
    return clock_us;
}

class Tree {
public:
    Tree()
    {
        char tmpl[] = "/tmp/tarvio-drm.XXXXXX";
        if (mkdtemp(tmpl))
            root = tmpl;
    }
    ~Tree() { fs::remove_all(root); }
    fs::path root;
};

const DrmEngineUse *engine(const std::vector<DrmEngineUse> &list, const std::string &name)
{
    for (const DrmEngineUse &e : list)
        if (e.name == name)
            return &e;
    return nullptr;
}

const DrmRegion *region(const std::vector<DrmRegion> &list, const std::string &name)
{
    for (const DrmRegion &r : list)
        if (r.name == name)
            return &r;
    return nullptr;
}

// The busy share, or -1 when there is none.
double busy(const std::vector<DrmEngineUse> &list, const std::string &name)
{
    const DrmEngineUse *e = engine(list, name);
    return e && e->busy_percent ? *e->busy_percent : -1;
}

const std::string igpu = "0000:00:02.0", dgpu = "0000:03:00.0", xgpu = "0000:04:00.0",
                  ngpu = "0000:05:00.0";

} // namespace

TEST(DrmFdinfo, KeysOfEachDriver)
{
    DrmClientCount c;
    ASSERT_TRUE(drm_parse_fdinfo(i915(igpu, 7, 5, 6), &c));
    EXPECT_EQ(c.driver, "i915");
    EXPECT_EQ(c.pdev, igpu);
    EXPECT_EQ(c.id, 7u);
    ASSERT_EQ(c.engines.size(), 4u);
    EXPECT_EQ(c.engines[0].name, "render");
    EXPECT_EQ(c.engines[0].ns, std::optional<uint64_t>(5));
    EXPECT_EQ(c.engines[2].name, "video");
    EXPECT_EQ(c.engines[2].capacity, 2u);
    EXPECT_EQ(c.engines[3].name, "video-enhance");
    ASSERT_EQ(c.memory.size(), 1u);
    EXPECT_EQ(c.memory[0].name, "system0");
    EXPECT_EQ(c.memory[0].total, std::optional<uint64_t>(16u << 20));
    EXPECT_EQ(c.memory[0].resident, std::optional<uint64_t>(12u << 20));
    EXPECT_EQ(c.memory[0].shared, std::optional<uint64_t>(0));

    // The older amdgpu keys: drm-memory- is what is resident.
    ASSERT_TRUE(drm_parse_fdinfo(amdgpu_old(dgpu, 3, 10, 0), &c));
    ASSERT_EQ(c.engines.size(), 1u);
    EXPECT_EQ(c.engines[0].name, "gfx");
    ASSERT_EQ(c.memory.size(), 3u);
    EXPECT_EQ(c.memory[0].name, "vram");
    EXPECT_EQ(c.memory[0].resident, std::optional<uint64_t>(256u << 20));
    EXPECT_FALSE(c.memory[0].total);
    ASSERT_TRUE(drm_parse_fdinfo(amdgpu(dgpu, 3, 10, 20), &c));
    EXPECT_EQ(c.memory[0].total, std::optional<uint64_t>(1ull << 30));
    EXPECT_EQ(c.memory[0].resident, std::optional<uint64_t>(512u << 20));
    EXPECT_EQ(c.memory[1].name, "gtt");

    ASSERT_TRUE(drm_parse_fdinfo(xe(xgpu, 9, 100, 200, 5000), &c));
    ASSERT_EQ(c.engines.size(), 2u);
    EXPECT_FALSE(c.engines[0].ns);
    EXPECT_EQ(c.engines[0].cycles, std::optional<uint64_t>(100));
    EXPECT_EQ(c.engines[1].total_cycles, std::optional<uint64_t>(5000));
    EXPECT_EQ(c.engines[1].capacity, 2u);

    ASSERT_TRUE(drm_parse_fdinfo(memory_only(ngpu, 1), &c));
    EXPECT_TRUE(c.engines.empty());
    EXPECT_EQ(c.memory[0].resident, std::optional<uint64_t>(4u << 20));

    // What is no DRM client of a PCI device, and values that are no figure.
    const struct {
        const char *what;
        std::string text;
        bool client;
    } cases[] = {
        {"no driver", "pos:\t0\nflags:\t02\ndrm-client-id:\t1\ndrm-pdev:\t" + igpu + "\n", false},
        {"no device", "drm-driver:\tv3d\ndrm-client-id:\t1\ndrm-engine-bin:\t5 ns\n", false},
        {"no id", "drm-driver:\ti915\ndrm-pdev:\t" + igpu + "\n", false},
        {"an id that is no number", "drm-driver:\ti915\ndrm-client-id:\tx1\ndrm-pdev:\t" + igpu + "\n",
         false},
        {"odd values", "drm-driver:\ti915\ndrm-client-id:\t1\ndrm-pdev:\t" + igpu +
                           "\ndrm-engine-render:\t5 parsecs\ndrm-engine-copy:\t-3 ns\n"
                           "drm-total-vram:\t99999999999999999999 KiB\n"
                           "drm-resident-vram:\t18014398509481984 GiB\ndrm-engine-capacity-video:\t0\n"
                           "drm-engine-video:\t\ndrm-:\t1\n",
         true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(drm_parse_fdinfo(k.text, &c), k.client);
    }
    EXPECT_TRUE(c.engines.empty());
    EXPECT_TRUE(c.memory.empty());
}

TEST(DrmFdinfo, DecodeEnginesByTheDriversNames)
{
    const struct {
        const char *driver, *engine;
        bool decode;
    } cases[] = {
        {"i915", "video", true},   {"i915", "video-enhance", false}, {"i915", "render", false},
        {"xe", "vcs", true},       {"xe", "vecs", false},            {"amdgpu", "dec", true},
        {"amdgpu", "dec_1", true}, {"amdgpu", "jpeg", true},         {"amdgpu", "enc", false},
        {"amdgpu", "gfx", false},  {"amdgpu", "decor", false},       {"other", "vdec0", true},
    };
    for (const auto &k : cases)
        EXPECT_EQ(drm_engine_decodes(k.driver, k.engine), k.decode) << k.driver << " " << k.engine;
}

// Two readings a second apart of four devices: i915, amdgpu (both key sets),
// xe and a driver with memory only; descriptors shared between processes
// and duplicated within one; a counter going back; a process gone, one that
// ends mid-walk and clients that appear.
TEST(DrmUsage, TwoReadingsOfEveryDriver)
{
    Tree before, after;
    ASSERT_FALSE(before.root.empty());
    for (const fs::path &p : {before.root, after.root}) {
        const bool end = p == after.root;
        process(p, 100, "mpv", 1000);
        // A quarter of the window on render, a whole engine of the two video
        // engines.
        descriptor(p, 100, 3, i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0));
        descriptor(p, 100, 4, i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0)); // dup
        plain_descriptor(p, 100, 0);
        plain_descriptor(p, 100, 1);
        // The same client inherited by a child: counted once, for pid 100.
        process(p, 230, "mpv-child", 1000);
        descriptor(p, 230, 5, i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0));
        // The counter went back: idle.
        process(p, 101, "glxgears", 1001);
        descriptor(p, 101, 3, i915(igpu, 8, end ? 400 : 900, 0, "1 MiB"));
        // amdgpu, older keys: the decode engine shows only once used.
        process(p, 200, "vlc", 1002);
        descriptor(p, 200, 7, amdgpu_old(dgpu, 3, end ? 600000000 : 100000000, end ? 300000000 : 0));
        // The current keys: encode ran half of the window.
        process(p, 201, "ffmpeg", 0);
        descriptor(p, 201, 4, amdgpu(dgpu, 4, 0, end ? 700000000 : 200000000));
        // xe: 500 of 2000 cycles on rcs, 1000 of two engines' 2000 on vcs.
        process(p, 300, "gst-launch-1.0", 1000);
        descriptor(p, 300, 3, end ? xe(xgpu, 9, 1500, 3000, 12000) : xe(xgpu, 9, 1000, 2000, 10000));
        process(p, 400, "Xorg", 0);
        descriptor(p, 400, 9, memory_only(ngpu, 1));
        // Entries of /proc that are no process.
        put(p / "self", "not a process");
        put(p / "sys/kernel/x", "");
    }
    // Gone before the second reading: left out of it.
    process(before.root, 500, "short", 1000);
    descriptor(before.root, 500, 3, i915(igpu, 20, 0, 0));
    // Appeared during the window: time counts from zero, cycles need two
    // readings.
    process(after.root, 600, "new", 1000);
    descriptor(after.root, 600, 3, i915(igpu, 21, 100000000, 0));
    descriptor(after.root, 600, 4, xe(xgpu, 22, 50, 50, 12000));
    // Ended mid-walk: no fdinfo directory, or its name gone after its
    // descriptors were read.
    fs::create_directories(after.root / "700");
    process(after.root, 701, "ended", 1000);
    descriptor(after.root, 701, 3, i915(igpu, 30, 5, 5));
    fs::remove(after.root / "701" / "comm");

    clock_us = 7000000;
    const DrmReading b = drm_read(before.root.c_str(), fake_now);
    clock_us += 1000000;
    const DrmReading a = drm_read(after.root.c_str(), fake_now);
    EXPECT_EQ(a.at_us, 8000000u);
    EXPECT_EQ(b.clients.size(), 7u);
    // Client 7 once, held by the lowest pid; 701's client dropped with it.
    ASSERT_EQ(a.clients.size(), 8u);
    EXPECT_EQ(a.clients[0].id, 7u);
    EXPECT_EQ(a.clients[0].pid, 100);
    EXPECT_EQ(a.unreadable, 0u);
    ASSERT_EQ(a.processes.size(), 7u);
    EXPECT_EQ(a.processes[0].comm, "mpv");
    EXPECT_EQ(a.processes[0].uid, std::optional<uint32_t>(1000));

    const DrmUsage u = drm_usage(b, a);
    EXPECT_DOUBLE_EQ(u.window_ms, 1000.0);
    ASSERT_EQ(u.devices.size(), 4u);

    const DrmDeviceUse *i = u.device(igpu);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->driver, "i915");
    ASSERT_EQ(i->processes.size(), 3u);
    const DrmProcessUse &mpv = i->processes[0];
    EXPECT_EQ(mpv.pid, 100);
    EXPECT_EQ(mpv.comm, "mpv");
    EXPECT_EQ(mpv.client_ids, std::vector<uint64_t>({7}));
    EXPECT_DOUBLE_EQ(busy(mpv.engines, "render"), 25.0);
    EXPECT_DOUBLE_EQ(busy(mpv.engines, "video"), 50.0);
    EXPECT_DOUBLE_EQ(busy(mpv.engines, "copy"), 0.0);
    EXPECT_TRUE(engine(mpv.engines, "video")->decode);
    EXPECT_EQ(engine(mpv.engines, "video")->capacity, 2u);
    EXPECT_FALSE(engine(mpv.engines, "render")->decode);
    EXPECT_EQ(region(mpv.memory, "system0")->resident, std::optional<uint64_t>(12u << 20));
    EXPECT_EQ(i->processes[1].comm, "glxgears");
    EXPECT_DOUBLE_EQ(busy(i->processes[1].engines, "render"), 0.0);
    EXPECT_EQ(i->processes[2].pid, 600);
    EXPECT_DOUBLE_EQ(busy(i->processes[2].engines, "render"), 10.0);
    // The device: its clients added up.
    EXPECT_DOUBLE_EQ(busy(i->engines, "render"), 35.0);
    EXPECT_DOUBLE_EQ(busy(i->engines, "video"), 50.0);
    EXPECT_EQ(region(i->memory, "system0")->resident, std::optional<uint64_t>(25u << 20));
    EXPECT_EQ(region(i->memory, "system0")->total, std::optional<uint64_t>(48u << 20));

    const DrmDeviceUse *d = u.device(dgpu);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->processes.size(), 2u);
    EXPECT_DOUBLE_EQ(busy(d->processes[0].engines, "gfx"), 50.0);
    EXPECT_DOUBLE_EQ(busy(d->processes[0].engines, "dec"), 30.0);
    EXPECT_TRUE(engine(d->engines, "dec")->decode);
    EXPECT_DOUBLE_EQ(busy(d->processes[1].engines, "enc"), 50.0);
    EXPECT_EQ(d->processes[1].uid, std::optional<uint32_t>(0));
    EXPECT_DOUBLE_EQ(busy(d->engines, "gfx"), 50.0);
    EXPECT_EQ(region(d->memory, "vram")->resident, std::optional<uint64_t>(768u << 20));
    EXPECT_EQ(region(d->memory, "vram")->total, std::optional<uint64_t>(1ull << 30));

    const DrmDeviceUse *x = u.device(xgpu);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->processes.size(), 2u);
    EXPECT_DOUBLE_EQ(busy(x->processes[0].engines, "rcs"), 25.0);
    EXPECT_DOUBLE_EQ(busy(x->processes[0].engines, "vcs"), 25.0);
    EXPECT_TRUE(engine(x->engines, "vcs")->decode);
    EXPECT_EQ(busy(x->processes[1].engines, "rcs"), -1);
    EXPECT_DOUBLE_EQ(busy(x->engines, "rcs"), 25.0);

    const DrmDeviceUse *n = u.device(ngpu);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->engines.empty());
    EXPECT_EQ(n->processes[0].comm, "Xorg");
    EXPECT_EQ(region(n->memory, "gart")->total, std::optional<uint64_t>(8u << 20));
    EXPECT_EQ(u.device("0000:09:00.0"), nullptr);
}

// Shares stay within 0 to 100: several clients that together claim more
// than the engine, and no time between the readings.
TEST(DrmUsage, SharesWithinBounds)
{
    Tree t;
    for (int pid = 10; pid < 13; pid++) {
        process(t.root, pid, "p" + std::to_string(pid));
        descriptor(t.root, pid, 3, i915(igpu, (uint64_t)pid, 900000000, 0));
    }
    clock_us = 2000000;
    const DrmReading a = drm_read(t.root.c_str(), fake_now);
    DrmReading empty;
    empty.at_us = 1000000;
    const DrmUsage u = drm_usage(empty, a);
    EXPECT_DOUBLE_EQ(busy(u.devices[0].processes[0].engines, "render"), 90.0);
    EXPECT_DOUBLE_EQ(busy(u.devices[0].engines, "render"), 100.0);
    const DrmUsage same = drm_usage(a, a);
    EXPECT_EQ(busy(same.devices[0].engines, "render"), -1);
}

TEST(DrmUsage, NoProcRoot)
{
    const DrmReading r = drm_read("/nonexistent/proc", fake_now);
    EXPECT_TRUE(r.clients.empty());
    EXPECT_EQ(r.unreadable, 0u);
}
