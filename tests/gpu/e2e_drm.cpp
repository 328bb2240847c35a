// SPDX-License-Identifier: MIT
// The DRM clients' usage as the tool reports it: in the status document
// (--json -t), in the one window of the run, and in the watch mode
// (--watch): its lines, its text, how signals and a closed pipe end it, and
// what an ordinary user may read.

#include <sys/stat.h>

#include "drm_fixtures.h"
#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;
namespace fx = drm_fixture;
using nlohmann::json;

namespace {

const std::string igpu = "0000:00:02.0", xgpu = "0000:04:00.0", ngpu = "0000:05:00.0",
                  agpu = "0000:06:00.0";

// One of each fixture driver; the AMD board last, since a board whose
// registers are out of reach ends the status.
void four_devices(Machine &m)
{
    m.add_pci({igpu, 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({xgpu, 0x8086, 0x7d55, 0x030000, "xe"});
    m.add_pci({ngpu, 0x10de, 0x1c82, 0x030000, "nouveau"});
    m.add_pci({agpu, 0x1002, 0x73bf, 0x030000, "amdgpu"});
    m.with_drm("");
}

// The clients of the four devices; end: the second reading, a second
// later.
void clients(const fs::path &p, bool end)
{
    fx::process(p, 100, "mpv", 1000);
    fx::descriptor(p, 100, 3, fx::i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0));
    fx::descriptor(p, 100, 4, fx::i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0));
    fx::plain_descriptor(p, 100, 0);
    fx::process(p, 101, "mpv-child", 1000);
    fx::descriptor(p, 101, 5, fx::i915(igpu, 7, end ? 250000000 : 0, end ? 1000000000 : 0));
    fx::process(p, 200, "vlc", 1000);
    fx::descriptor(p, 200, 7, fx::amdgpu_old(agpu, 3, end ? 600000000 : 100000000, end ? 300000000 : 0));
    fx::process(p, 201, "ffmpeg", 0);
    fx::descriptor(p, 201, 4, fx::amdgpu(agpu, 4, 0, end ? 700000000 : 200000000));
    fx::process(p, 300, "gst-launch-1.0", 1000);
    fx::descriptor(p, 300, 3, end ? fx::xe(xgpu, 9, 1500, 3000, 12000) : fx::xe(xgpu, 9, 1000, 2000, 10000));
    fx::process(p, 400, "Xorg", 0);
    fx::descriptor(p, 400, 9, fx::memory_only(ngpu, 1));
}

const json *device_of(const json &devices, const std::string &address)
{
    for (const json &d : devices)
        if (d["pci_address"] == address)
            return &d;
    return nullptr;
}

// --json -t on a machine of every fixture driver: the clients and engine
// totals of each device from the run's one window, the Intel figures from
// the same window.
TEST(DrmStatus, ClientsOfEveryDriverInTheOneWindow)
{
    REQUIRE_NAMESPACE();
    Machine m;
    four_devices(m);
    m.write("pci/" + igpu + "/drm/card0/power/rc6_residency_ms", "5000\n");
    clients(m.root / "before", false);
    clients(m.root / "after", true);
    const Result r = status_run(m, {"--proc", (m.root / "before").string(), "--proc",
                                    (m.root / "after").string(), "--json", "-t"});
    const json doc = json_of(r);
    ASSERT_TRUE(doc.is_object()) << r.err;
    EXPECT_EQ(count_of(m.file("pause.log"), "pause 1000000\n"), 1u) << m.file("pause.log");
    const json &s = doc["status"];
    EXPECT_EQ(s["window_ms"], 1000.0);
    EXPECT_EQ(s["unreadable_processes"], 0);

    const json *i = device_of(s["devices"], igpu);
    ASSERT_NE(i, nullptr) << s;
    EXPECT_EQ((*i)["intel"]["busy_percent"], 100.0);
    EXPECT_EQ((*i)["engines"], json::parse(R"({
        "render": {"busy_percent": 25.0, "capacity": 1, "decode": false},
        "copy": {"busy_percent": 0.0, "capacity": 1, "decode": false},
        "video": {"busy_percent": 50.0, "capacity": 2, "decode": true},
        "video-enhance": {"busy_percent": 0.0, "capacity": 1, "decode": false}})"));
    const json system0 = {{"total_bytes", 16 << 20}, {"shared_bytes", 0}, {"resident_bytes", 12 << 20},
                          {"purgeable_bytes", 0}, {"active_bytes", 0}};
    EXPECT_EQ((*i)["memory"], json({{"system0", system0}}));
    // The client shared by two processes and held twice by one, once.
    EXPECT_EQ((*i)["clients"], json::array({{{"pid", 100},
                                              {"comm", "mpv"},
                                              {"uid", 1000},
                                              {"client_ids", {7}},
                                              {"engines", {{"render", 25.0},
                                                           {"copy", 0.0},
                                                           {"video", 50.0},
                                                           {"video-enhance", 0.0}}},
                                              {"memory", {{"system0", system0}}}}}));

    const json *x = device_of(s["devices"], xgpu);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ((*x)["engines"]["rcs"]["busy_percent"], 25.0);
    EXPECT_EQ((*x)["engines"]["vcs"], json({{"busy_percent", 25.0}, {"capacity", 2}, {"decode", true}}));
    EXPECT_EQ((*x)["clients"][0]["comm"], "gst-launch-1.0");

    const json *n = device_of(s["devices"], ngpu);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE((*n)["nvidia"].is_object());
    EXPECT_FALSE(n->contains("engines"));
    EXPECT_EQ((*n)["memory"]["gart"], json({{"total_bytes", 8 << 20}, {"resident_bytes", 4 << 20}}));
    EXPECT_EQ((*n)["clients"][0]["engines"], json::object());

    const json *a = device_of(s["devices"], agpu);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*a)["engines"]["gfx"]["busy_percent"], 50.0);
    EXPECT_EQ((*a)["engines"]["dec"], json({{"busy_percent", 30.0}, {"capacity", 1}, {"decode", true}}));
    EXPECT_EQ((*a)["engines"]["enc"]["busy_percent"], 50.0);
    ASSERT_EQ((*a)["clients"].size(), 2u);
    EXPECT_EQ((*a)["clients"][1]["uid"], 0);
    EXPECT_EQ((*a)["memory"]["vram"]["resident_bytes"], 768 << 20);

    // No client to measure and no Intel device: no window, no pause.
    Machine plain;
    plain.add_pci({ngpu, 0x10de, 0x1c82, 0x030000, "nouveau"});
    fs::create_directories(plain.root / "empty");
    const json none = json_of(status_run(plain, {"--proc", (plain.root / "empty").string(), "--json", "-t"}));
    ASSERT_TRUE(none.is_object());
    EXPECT_EQ(plain.file("pause.log"), "");
    EXPECT_FALSE(none["status"].contains("window_ms"));
    EXPECT_EQ(none["status"]["devices"][0]["clients"], json::array());
}

// The tool itself walks /proc: as root every process, as an ordinary user
// only its own, with the others counted; the text report is as it was.
TEST(DrmStatus, AnotherUsersProcessIsCountedNotRead)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({igpu, 0x8086, 0x5912, 0x030000, "i915"});
    m.with_proc = true;
    fx::process(m.proc(), 100, "mine", 65534);
    fx::descriptor(m.proc(), 100, 3, fx::i915(igpu, 7, 1, 1));
    fx::process(m.proc(), 200, "theirs", 0);
    fx::descriptor(m.proc(), 200, 3, fx::i915(igpu, 8, 1, 1));
    // Closed to others (0700: the fixture is copied in by root, who writes
    // into it).
    ASSERT_EQ(chmod((m.proc() / "200" / "fdinfo").c_str(), 0700), 0);

    const json root = json_of(m.tool({"--json", "-t"}));
    ASSERT_TRUE(root.is_object());
    EXPECT_EQ(root["status"]["unreadable_processes"], 0);
    EXPECT_EQ(root["status"]["devices"][0]["clients"].size(), 2u);

    const Result r = m.as_user({"--json", "-t"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json user = json_of(r);
    ASSERT_TRUE(user.is_object());
    EXPECT_EQ(user["status"]["unreadable_processes"], 1);
    const json &c = user["status"]["devices"][0]["clients"];
    ASSERT_EQ(c.size(), 1u) << c;
    EXPECT_EQ(c[0]["comm"], "mine");

    EXPECT_EQ(report_of(m.tool({"-t"}).out), "number_device:1 \nGPU intel to do  \n");
}

// Three walks for the watch mode: five seconds of render time before it
// starts, a quarter and a half of a second after each of two seconds.
void watch_fixture(Machine &m, std::vector<std::string> *args)
{
    m.add_pci({igpu, 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({ngpu, 0x10de, 0x1c82, 0x030000, ""});
    const uint64_t render[] = {5000000000, 5250000000, 5750000000};
    for (int k = 0; k < 3; k++) {
        const fs::path p = m.root / ("proc" + std::to_string(k));
        fx::process(p, 100, "mpv", 1000);
        fx::descriptor(p, 100, 3, fx::i915(igpu, 7, render[k], 1000000000ull * (uint64_t)k));
        args->insert(args->end(), {"--proc", p.string()});
    }
}

// Each line one document the schema's watch_sample accepts; the first a
// measurement over the first period, not everything since the client
// opened; a pause per sample, the period kept.
TEST(Watch, JsonLinesOneSampleEach)
{
    REQUIRE_NAMESPACE();
    Machine m;
    std::vector<std::string> args;
    watch_fixture(m, &args);
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--json", "--watch", "--count=3"});
    const Result r = status_run(m, run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<json> lines = json_lines_of(r, "watch_sample");
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(m.file("pause.log"), "pause 1000000\npause 1000000\npause 1000000\n");
    const double render[] = {25.0, 50.0, 0.0};
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const json &l = lines[k];
        EXPECT_EQ(l["sample"], k + 1);
        EXPECT_EQ(l["timestamp"], "2026-01-01T00:00:0" + std::to_string(k + 1) + ".000Z");
        EXPECT_EQ(l["window_ms"], 1000.0);
        ASSERT_EQ(l["devices"].size(), 2u);
        const json &d = l["devices"][0];
        EXPECT_EQ(d["driver"], "i915");
        EXPECT_EQ(d["engines"]["render"]["busy_percent"], render[k]);
        EXPECT_EQ(d["clients"][0]["engines"]["render"], render[k]);
        EXPECT_EQ(d["clients"][0]["engines"]["video"], k < 2 ? 50.0 : 0.0);
        EXPECT_EQ(l["devices"][1], json({{"pci_address", ngpu}, {"vendor_id", "10de"},
                                         {"device_id", "1c82"}, {"clients", json::array()}}));
    }

    fs::remove(m.root / "pause.log");
    run = args;
    run.insert(run.end(), {"--json", "--watch=0.5", "--count=1"});
    const std::vector<json> half = json_lines_of(status_run(m, run), "watch_sample");
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(m.file("pause.log"), "pause 500000\n");
    EXPECT_EQ(half[0]["window_ms"], 500.0);
    EXPECT_EQ(half[0]["devices"][0]["engines"]["render"]["busy_percent"], 50.0);
}

// --watch --prometheus=FILE: each sample replaces the file whole with the
// usage of that sample's window, summed per device.
TEST(Watch, MetricsFileOfEachSample)
{
    REQUIRE_NAMESPACE();
    Machine m;
    std::vector<std::string> args;
    watch_fixture(m, &args);
    const fs::path file = m.root / "m.prom";
    for (const unsigned count : {1u, 2u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> run = args;
        run.insert(run.end(), {"--json", "--watch", "--count=" + std::to_string(count),
                               "--prometheus=" + file.string()});
        const Result r = status_run(m, run);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<json> lines = json_lines_of(r, "watch_sample");
        ASSERT_EQ(lines.size(), count) << r.out;
        const json &last = lines.back();
        const std::string text = m.file("m.prom");
        EXPECT_PROMTOOL_ACCEPTS(text);
        const auto f = parse_exposition(text);
        EXPECT_EQ(value_of(f, "vestra_tarvio_drm_unreadable_processes"),
                  last["unreadable_processes"].get<double>());
        for (const json &d : last["devices"]) {
            const std::string at = d["pci_address"];
            SCOPED_TRACE(at);
            EXPECT_EQ(value_of(f, "vestra_tarvio_device_info", {{"pci_address", at}}), 1.0);
            if (d["clients"].empty()) {
                EXPECT_TRUE(samples_of(f, "vestra_tarvio_drm_clients", {{"pci_address", at}}).empty());
                continue;
            }
            EXPECT_EQ(value_of(f, "vestra_tarvio_drm_clients", {{"pci_address", at}}),
                      (double)d["clients"].size());
            for (const auto &e : d["engines"].items())
                EXPECT_DOUBLE_EQ(value_of(f, "vestra_tarvio_drm_engine_busy_ratio",
                                          {{"pci_address", at}, {"engine", e.key()}}),
                                 e.value()["busy_percent"].get<double>() / 100.0);
        }
        // No temporary file is left beside it.
        size_t prom_files = 0;
        for (const auto &entry : fs::directory_iterator(m.root))
            prom_files += entry.path().filename().string().find("m.prom") != std::string::npos;
        EXPECT_EQ(prom_files, 1u);
    }
}

TEST(Watch, TextTablePerSample)
{
    REQUIRE_NAMESPACE();
    Machine m;
    std::vector<std::string> args;
    watch_fixture(m, &args);
    fx::process(m.root / "proc1", 120, std::string("evil\033]0;x\007"), 0);
    fx::descriptor(m.root / "proc1", 120, 3, fx::i915(igpu, 9, 0, 0, "64 KiB"));
    args.insert(args.end(), {"--watch", "--count=1"});
    const Result r = status_run(m, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2026-01-01 00:00:01 UTC  window 1000 ms  unreadable processes 0\n"
              "0000:00:02.0 i915  render 25.0%  copy 0.0%  video[dec] 50.0%  video-enhance 0.0%"
              "  memory 12.1 MiB\n"
              "       PID    UID COMMAND              MEMORY  ENGINES\n"
              "       100   1000 mpv                12.0 MiB  video[dec] 50.0% render 25.0%\n"
              "       120      0 evil?]0;x?         64.0 KiB  idle\n"
              "0000:05:00.0 -  no clients\n");

    // On a terminal each sample starts on a cleared screen.
    std::string cmd;
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    const Result t = m.run({"script", "-qec",
                            std::string(GPU_STATUS_RUN) + " --pause-log /dev/null" + cmd, "/dev/null"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out.rfind("\033[H\033[2J2026-01-01 00:00:01 UTC", 0), 0u) << t.out;
}

// A process chooses its own name: C1 controls (raw or encoded), bidi
// overrides and invalid UTF-8 in it reach the table as '?', one a byte or
// code point; an accented name stays as it is.
TEST(Watch, ProcessNamesReachTheTableAsPrintableText)
{
    REQUIRE_NAMESPACE();
    Machine m;
    std::vector<std::string> args;
    watch_fixture(m, &args);
    fx::process(m.root / "proc1", 120, "\x9b" "2J\xc2\x9b\xe2\x80\xaegpj.\xff\xc0\xae", 0);
    fx::descriptor(m.root / "proc1", 120, 3, fx::i915(igpu, 9, 0, 0, "64 KiB"));
    fx::process(m.root / "proc1", 130, "caf\xc3\xa9", 0);
    fx::descriptor(m.root / "proc1", 130, 3, fx::i915(igpu, 10, 0, 0, "32 KiB"));
    args.insert(args.end(), {"--watch", "--count=1"});
    const Result r = status_run(m, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("       120      0 ?2J??gpj.???       64.0 KiB  idle\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("       130      0 caf\xc3\xa9              32.0 KiB  idle\n"), std::string::npos)
        << r.out;
}

// SIGINT while it waits, or SIGTERM while a sample is made: the samples
// written are whole lines, the last one the sample being made, and the run
// ends with 0.
TEST(Watch, SignalsEndItAfterACompleteLine)
{
    REQUIRE_NAMESPACE();
    const struct {
        const char *option, *at;
        size_t lines;
    } cases[] = {{"--interrupt-in-pause", "3", 2}, {"--terminate-in-sample", "2", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        Machine m;
        std::vector<std::string> args;
        watch_fixture(m, &args);
        args.insert(args.end(), {"--json", "--watch", c.option, c.at});
        const Result r = status_run(m, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<json> lines = json_lines_of(r, "watch_sample");
        ASSERT_EQ(lines.size(), c.lines) << r.out;
        EXPECT_EQ(lines.back()["sample"], c.lines);
    }
}

TEST(Watch, ClosedPipeEndsQuietly)
{
    REQUIRE_NAMESPACE();
    Machine m;
    std::vector<std::string> args;
    watch_fixture(m, &args);
    std::string cmd = std::string(GPU_STATUS_RUN) + " --pause-log /dev/null --json --watch";
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    const Result r = m.run({"/bin/bash", "-c", cmd + " | head -n 1; exit ${PIPESTATUS[0]}"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(json_lines_of(r, "watch_sample").size(), 1u);
}

// The options as the tool reads them, and a real run on the machine's
// /proc: samples only, no device table.
TEST(Watch, OptionsOfTheTool)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({igpu, 0x8086, 0x5912, 0x030000, "i915"});
    const struct {
        std::vector<std::string> args;
        const char *said;
    } refused[] = {
        {{"--watch=0"}, "--watch: '0' is no number of seconds from 0.1 to 3600"},
        {{"--watch=1s"}, "--watch: '1s' is no number"},
        {{"--watch=-2"}, "--watch: '-2' is no number"},
        {{"--watch=1e1"}, "--watch: '1e1' is no number"},
        {{"--watch=0x10"}, "--watch: '0x10' is no number"},
        {{"--watch", "--count=0"}, "--count: '0' is no whole number from 1"},
        {{"--watch", "--count=x"}, "--count: 'x' is no whole number"},
        {{"--count=2"}, "--count needs --watch"},
        {{"--watch", "-u"}, "--watch takes no report option but -t"},
        {{"--watch", "--prometheus"}, "--watch takes --prometheus only with a FILE"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const Result r = m.tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }

    m.with_proc = true;
    fx::process(m.proc(), 100, "mpv", 1000);
    fx::descriptor(m.proc(), 100, 3, fx::i915(igpu, 7, 1, 1));
    const Result r = m.tool({"--watch=0.1", "--count=2", "--json", "-t"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<json> lines = json_lines_of(r, "watch_sample");
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1]["sample"], 2);
    EXPECT_EQ(lines[1]["devices"][0]["clients"][0]["comm"], "mpv");
    const Result text = m.tool({"--watch=0.1", "--count=1"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find("Class_ID"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n0000:00:02.0 i915  render 0.0%"), std::string::npos) << text.out;
}

} // namespace
