// SPDX-License-Identifier: MIT
// Every call the system makes into the VA-API driver, the VDPAU driver, the
// NVIDIA management library and libdrm, made to fail in turn: a clean run
// lists the calls (from the fakes' logs), then one run per call with only
// that call failing. Each run must take the failure path the report or the
// query is meant to take, never crash, and release what it opened.

#include <map>
#include <set>

#include "rel_machine.h"

using namespace rel_test;

namespace {

std::string first_word(const std::string &line)
{
    return line.substr(0, line.find(' '));
}

// The calls of the fake VA driver that can be made to fail, in order.
std::vector<std::string> va_calls(const std::string &log)
{
    static const std::set<std::string> failable = {"Initialize", "QueryConfigProfiles",
                                                   "QueryConfigEntrypoints", "CreateConfig",
                                                   "QuerySurfaceAttributes", "PutSurface"};
    std::vector<std::string> calls;
    for (const std::string &line : lines_of(log))
        if (failable.count(first_word(line)))
            calls.push_back(line);
    return calls;
}

// The libva call by which the report and the probe name a failed driver call.
const std::map<std::string, std::string> va_call_name = {
    {"Initialize", "vaInitialize"},
    {"QueryConfigProfiles", "vaQueryConfigProfiles"},
    {"QueryConfigEntrypoints", "vaQueryConfigEntrypoints"},
    {"CreateConfig", "vaCreateConfig()"},
    {"QuerySurfaceAttributes", "vaQuerySurfaceAttributes()"},
};

// After a failure the driver was told to stop, and every configuration it
// made was destroyed or went with it.
void expect_va_released(const std::string &log, const std::string &failed)
{
    if (failed == "Initialize")
        return; // libva unloads a driver that did not start
    ASSERT_GE(log.size(), 10u) << log;
    EXPECT_EQ(log.substr(log.size() - 10), "Terminate\n") << log;
    EXPECT_EQ(count_of(log, "\nTerminate\n"), 1u) << log;
}

// Two profiles, one with more surface attributes than the first list holds
// (so the list is grown and asked again), one with two entrypoints.
const std::string va_desc = "profile H264Main VLD\n"
                            "profile MPEG2Main VLD EncSlice\n"
                            "surface H264Main MinWidth=16*14 MaxWidth=1920 MaxHeight=1080\n"
                            "surface MPEG2Main MaxWidth=720 MaxHeight=576\n";

// Prints how many calls of each kind were made to fail.
void figures(const std::string &what, const std::vector<std::string> &failed)
{
    std::map<std::string, int> kinds;
    for (const std::string &call : failed)
        kinds[call]++;
    std::cout << "[ figures  ] faults: " << what << ": " << failed.size() << " calls failed in turn (";
    const char *sep = "";
    for (const auto &k : kinds) {
        std::cout << sep << k.first << " " << k.second;
        sep = ", ";
    }
    std::cout << ")\n";
}

// The calls by kind: a function's name without its arguments.
std::vector<std::string> kinds_of(const std::vector<std::string> &calls, size_t from = 0)
{
    std::vector<std::string> k;
    for (size_t i = from; i < calls.size(); i++)
        k.push_back(first_word(calls[i]));
    return k;
}

} // namespace

TEST(FaultInjection, VaReportEveryDriverCall)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    RelMachine m;
    m.with_x(x);
    m.with_va(va_desc);
    Result clean = m.tool({"-a"});
    expect_no_crash(clean);
    std::vector<std::string> calls = va_calls(m.file("va.log"));
    ASSERT_GE(calls.size(), 9u) << m.file("va.log");

    for (size_t n = 1; n <= calls.size(); n++) {
        const std::string call = first_word(calls[n - 1]);
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + calls[n - 1]);
        m.with_va(va_desc + "fail_nth " + std::to_string(n) + "\n");
        Result r = m.tool({"-a"});
        expect_no_crash(r);
        EXPECT_NE(r.err.find(va_call_name.at(call) + " failed with error code 1 ("), std::string::npos)
            << r.err;
        // Nothing after the failing step is printed.
        EXPECT_LT(r.out.size(), clean.out.size());
        EXPECT_EQ(clean.out.compare(0, r.out.size(), r.out), 0) << r.out;
        std::string log = m.file("va.log");
        expect_va_released(log, call);
        EXPECT_EQ(count_of(log, "DestroyConfig"), count_of(log, "CreateConfig") - (call == "CreateConfig"))
            << log;
        EXPECT_EQ(m.left_open("vestra-tarvio"), std::vector<std::string>{});
    }
    figures("VA-API report, VA-API driver", kinds_of(calls));
}

namespace {

// The client's answers ("@@ q FAMILY -> COUNT ..." lines) and its own check
// of the descriptors it had before loading and after unloading.
std::vector<std::string> answers(const Result &r)
{
    std::vector<std::string> a;
    for (const std::string &line : lines_of(r.out))
        if (starts_with(line, "@@ q "))
            a.push_back(line);
    return a;
}

unsigned answer_count(const std::string &line)
{
    size_t at = line.find(" -> ");
    return at == std::string::npos ? 0u : (unsigned)std::stoul(line.substr(at + 4));
}

void expect_client_clean(RelMachine &m, const Result &r)
{
    expect_no_crash(r);
    auto fds = [&](const std::string &tag) {
        size_t at = r.out.find("@@ " + tag + " ");
        return at == std::string::npos ? -1 : atoi(r.out.c_str() + at + tag.size() + 4);
    };
    EXPECT_GT(fds("fds-before"), 0) << r.out;
    EXPECT_EQ(fds("fds-before"), fds("fds-after")) << r.out;
    EXPECT_EQ(m.left_open("decoder_client"), std::vector<std::string>{});
    for (const std::string &a : answers(r))
        EXPECT_NE(a.find("guard=ok"), std::string::npos) << a;
    EXPECT_EQ(count_of(r.out, "MAGIC_DECODER_PROBE \n"), 1u) << r.out;
}

const std::vector<std::string> questions = {"q", "4", "q", "2", "q", "8"};

// A JM board whose database row names the interfaces; both fakes answer.
void decoder_machine(RelMachine &m, const XServer &x, const std::string &codecs)
{
    m.with_x(x);
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.db(row("0731:7200", codecs));
    m.with_va(va_desc);
    m.with_vdpau("decoder 7 41 8160 4096 2304\ndecoder 2 3 8192 1920 1088\n");
}

} // namespace

TEST(FaultInjection, LibraryQueryEveryVaDriverCall)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    RelMachine m;
    decoder_machine(m, x, "vaapi");
    Result clean = m.client(questions);
    expect_client_clean(m, clean);
    std::vector<std::string> full = answers(clean);
    ASSERT_EQ(full.size(), 3u) << clean.out;
    ASSERT_EQ(answer_count(full[0]), 1u) << clean.out;
    std::vector<std::string> calls = va_calls(m.file("va.log"));
    ASSERT_GE(calls.size(), 8u) << m.file("va.log");

    for (size_t n = 1; n <= calls.size(); n++) {
        const std::string call = first_word(calls[n - 1]);
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + calls[n - 1]);
        m.with_va(va_desc + "fail_nth " + std::to_string(n) + "\n");
        Result r = m.client(questions);
        expect_client_clean(m, r);
        EXPECT_NE(r.err.find(va_call_name.at(call) + " failed with error code 1 ("), std::string::npos)
            << r.err;
        expect_va_released(m.file("va.log"), call);
        // What was probed before the failure stands; nothing is made up.
        std::vector<std::string> got = answers(r);
        ASSERT_EQ(got.size(), full.size()) << r.out;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_TRUE(got[i] == full[i] || answer_count(got[i]) == 0) << got[i];
    }
    figures("library query, VA-API driver", kinds_of(calls));
}

TEST(FaultInjection, LibraryQueryEveryVdpauDriverCall)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    RelMachine m;
    decoder_machine(m, x, "vaapi");
    const std::vector<std::string> vaapi_only = answers(m.client(questions));
    m.db(row("0731:7200", "vaapi vdpau"));
    Result clean = m.client(questions);
    expect_client_clean(m, clean);
    const std::vector<std::string> full = answers(clean);
    ASSERT_EQ(full.size(), 3u) << clean.out;
    ASSERT_NE(full, vaapi_only) << "the VDPAU results must show";
    std::vector<std::string> calls = lines_of(m.file("vdpau.calls"));
    ASSERT_GE(calls.size(), 90u) << m.file("vdpau.calls");

    for (size_t n = 1; n <= calls.size(); n++) {
        const std::string &call = calls[n - 1];
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + call);
        m.with_vdpau("decoder 7 41 8160 4096 2304\ndecoder 2 3 8192 1920 1088\nfail_nth " +
                std::to_string(n) + "\n");
        Result r = m.client(questions);
        expect_client_clean(m, r);
        std::string log = m.file("vdpau.calls");
        // A device that was created was destroyed, whatever failed after.
        size_t created = count_of("\n" + log, "\ncreate\n") - (call == "create");
        EXPECT_EQ(count_of(log, "\nDeviceDestroy\n"), created) << log;
        std::vector<std::string> got = answers(r);
        if (call == "create" || starts_with(call, "GetProcAddress")) {
            // No VDPAU device: the VA-API results are the answer.
            EXPECT_EQ(got, vaapi_only);
        } else {
            // One failed capability query takes away at most that profile.
            ASSERT_EQ(got.size(), full.size()) << r.out;
            unsigned lost = 0;
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_TRUE(got[i] == full[i] || answer_count(got[i]) + 1 == answer_count(full[i]))
                    << got[i];
                lost += got[i] != full[i];
            }
            EXPECT_LE(lost, 1u);
        }
    }
    figures("library query, VDPAU driver", kinds_of(calls));
}

TEST(FaultInjection, VdpauReportEveryDriverCall)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    RelMachine m;
    m.with_x(x);
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.db(row("10de:1c82", "vdpau"));
    const std::string desc = "decoder 7 41 8160 4096 2304\ndecoder 2 3 8192 1920 1088\n"
                             "video_surface 0 4096 4096\nvideo_surface_ycbcr 0 0\n"
                             "output_surface 0 8192 8192\noutput_native 0\noutput_ycbcr 0 0\n"
                             "output_indexed 0 0\nbitmap_surface 0 8192 8192\nmixer_feature 0\n"
                             "mixer_parameter 0 16 4096\nmixer_attribute 2 0.0 1.0\n";
    m.with_vdpau(desc);
    Result clean = m.tool({"-u"});
    expect_no_crash(clean);
    const std::vector<std::string> titles = {"API version: ", "#  Video surface:",
                                             "#  Decoder capabilities:", "#  Output surface:",
                                             "#  Bitmap surface:", "#  Video mixer:"};
    for (const std::string &t : titles)
        ASSERT_NE(clean.out.find(t), std::string::npos) << clean.out;
    std::vector<std::string> calls = lines_of(m.file("vdpau.calls"));
    // The decoder probe's calls (up to its DeviceDestroy) have their own
    // loop above; these are the report's.
    size_t first = std::find(calls.begin(), calls.end(), "DeviceDestroy") - calls.begin() + 2;
    ASSERT_LT(first, calls.size());
    ASSERT_EQ(calls[first - 1], "create");
    const std::vector<std::string> clean_lines = lines_of(clean.out);

    // One machine a failing call, the runs side by side.
    std::vector<std::unique_ptr<RelMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (size_t n = first; n <= calls.size(); n++) {
        machines.push_back(std::make_unique<RelMachine>());
        RelMachine &f = *machines.back();
        f.with_x(x);
        f.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        f.db(row("10de:1c82", "vdpau"));
        f.with_vdpau(desc + "fail_nth " + std::to_string(n) + "\n");
        commands.push_back(f.tool_command({"-u"}));
    }
    const std::vector<Result> runs = run_side_by_side(commands);
    for (size_t n = first; n <= calls.size(); n++) {
        const std::string &call = calls[n - 1];
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + call);
        RelMachine &f = *machines[n - first];
        const Result &r = runs[n - first];
        expect_no_crash(r);
        std::string log = f.file("vdpau.calls");
        std::vector<std::string> open = f.left_open("vestra-tarvio");
        if (call == "create" || starts_with(call, "GetProcAddress")) {
            EXPECT_NE(r.out.find("\n vdpauinfo_init return \n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(titles[0]), std::string::npos) << r.out;
            // Probe and report each destroyed what they created.
            EXPECT_EQ(count_of(log, "\nDeviceDestroy\n"), call == "create" ? 1u : 2u) << log;
            EXPECT_EQ(open, std::vector<std::string>{});
        } else {
            for (const std::string &t : titles)
                EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
            // A failed query takes out or changes at most its own line.
            std::vector<std::string> got = lines_of(r.out);
            size_t differ = 0;
            for (const std::string &line : clean_lines)
                differ += std::find(got.begin(), got.end(), line) == got.end();
            EXPECT_LE(differ, 1u) << r.out;
            EXPECT_LE(got.size(), clean_lines.size());
            ASSERT_EQ(open.size(), 1u);
            EXPECT_TRUE(starts_with(open[0], "socket:")) << open[0];
        }
    }
    figures("VDPAU report, VDPAU driver", kinds_of(calls, first - 1));
}

TEST(FaultInjection, NvidiaReportEveryLibraryCall)
{
    REQUIRE_NAMESPACE();
    const std::string board = "count 1\nname GeForce GTX 1050 Ti\nclock 0 1392\nclock 2 3504\n"
                              "maxclock 0 1911\nmaxclock 2 3505\nutil 37 12\n"
                              "memory 8589934592 1572864 8588361728\npcie_gen 3\npcie_width 16\n"
                              "pcie 0 1200\npcie 1 3400\nfan 45\ntemp 0 61\npower 75123\n"
                              "power_limit 75000\nencoder 5 167000\ndecoder 9 167001\n";
    RelMachine m;
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.with_nvml(board);
    Result clean = m.tool({"-t"});
    expect_no_crash(clean);
    EXPECT_EQ(clean.err, "");
    std::vector<std::string> calls;
    for (const std::string &line : lines_of(m.file("nvml.log")))
        if (starts_with(line, "nvml") && !starts_with(line, "nvmlErrorString"))
            calls.push_back(first_word(line));
    ASSERT_EQ(calls.size(), 21u) << m.file("nvml.log");
    auto values = [](const std::string &out) {
        std::vector<std::string> v;
        for (const std::string &line : lines_of(out))
            if (starts_with(line, ":: ") && !starts_with(line, ":: gpu_name:"))
                v.push_back(line);
        return v;
    };
    const std::vector<std::string> all_values = values(clean.out);
    // Lines each value query prints.
    const std::map<std::string, size_t> printed = {{"nvmlDeviceGetUtilizationRates", 2},
                                                   {"nvmlDeviceGetMemoryInfo", 3},
                                                   {"nvmlDeviceGetEncoderUtilization", 2},
                                                   {"nvmlDeviceGetDecoderUtilization", 2}};

    for (size_t n = 1; n <= calls.size(); n++) {
        const std::string &call = calls[n - 1];
        SCOPED_TRACE("failing call " + std::to_string(n) + ": " + call);
        m.with_nvml(board + "fail_nth " + std::to_string(n) + "\n");
        Result r = m.tool({"-t"});
        expect_no_crash(r);
        std::string log = m.file("nvml.log");
        // Whatever failed, the library was shut down and unloaded.
        EXPECT_NE(log.find("nvmlShutdown\n"), std::string::npos) << log;
        EXPECT_EQ(log.substr(log.size() < 7 ? 0 : log.size() - 7), "unload\n") << log;
        EXPECT_NE(r.out.find("GPU nvidia \n"), std::string::npos);
        EXPECT_EQ(m.left_open("vestra-tarvio"), std::vector<std::string>{});
        std::vector<std::string> got = values(r.out);
        if (call == "nvmlInit") {
            EXPECT_EQ(r.err, "Impossible to initialize nvidia nvml : fake status 999\n");
            EXPECT_EQ(got, std::vector<std::string>{});
        } else if (call == "nvmlDeviceGetCount") {
            EXPECT_EQ(r.err, "Impossible to get the number of devices : fake status 999\n");
            EXPECT_EQ(got, std::vector<std::string>{});
        } else {
            EXPECT_EQ(r.err, "");
            if (call == "nvmlDeviceGetHandleByIndex" || call == "nvmlDeviceGetName") {
                EXPECT_NE(r.out.find("-debugfail; " + call + "\n"), std::string::npos) << r.out;
            }
            // A failed value query leaves out its own lines and no others.
            size_t lost = 0;
            if (printed.count(call))
                lost = printed.at(call);
            else if (call != "nvmlDeviceGetHandleByIndex" && call != "nvmlDeviceGetName" &&
                     call != "nvmlShutdown")
                lost = 1;
            EXPECT_EQ(got.size() + lost, all_values.size()) << r.out;
            for (const std::string &v : got)
                EXPECT_NE(std::find(all_values.begin(), all_values.end(), v), all_values.end()) << v;
        }
    }
    figures("status report, NVIDIA management library", calls);
}

// One board on each kernel driver: radeon through its DRM node, amdgpu
// through its render node (no primary node answers). The status report runs
// as the tool makes it through gpu_status_run, whose pauses are logged
// rather than waited for.
TEST(FaultInjection, RadeonSetupEveryDrmCall)
{
    REQUIRE_NAMESPACE();
    const std::string no_node = "Failed to open DRM node, no VRAM support.\n";
    const std::string no_version = "Failed to get the DRM driver version, no VRAM support.\n";
    const std::string no_gtt = "Failed to get GTT usage, kernel likely too old\n";
    const std::string usage = "vram_usage 67108864\ngtt_usage 1048576\ngrbm 0x80000000\n";
    const struct {
        std::string driver, node; // the node under /dev/dri
        std::string drm;
        // The register read, and the usage reads of VRAM and GTT.
        std::string readreg, vram_usage, gtt_usage;
        // What the report says in place of the memory figures, by failing call.
        std::map<std::string, std::string> message;
        std::string figures;
    } boards[] = {
        {"radeon", "card0",
         "node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\nversion 2 40\n"
         "gem 1073741824 268435456 268435456\n" + usage,
         "drmCommandWriteRead 0x27 0x24#", "drmCommandWriteRead 0x27 0x1e#",
         "drmCommandWriteRead 0x27 0x1f#",
         {
             {"drmOpen#1", no_node},
             {"drmGetVersion#1", no_node},
             {"drmGetVersion#2", no_version},
             {"drmCommandWriteRead 0x1c#1", "Failed to get VRAM size, error -5\n"},
             {"drmCommandWriteRead 0x27 0x1e#1", "Failed to get VRAM usage, kernel likely too old\n"},
             {"drmCommandWriteRead 0x27 0x1f#1", no_gtt},
         },
         "status report, Radeon setup and sampler, libdrm"},
        {"amdgpu", "renderD128",
         "node /dev/dri/renderD128\nname amdgpu\nversion 3 40\n"
         "vram_gtt 268435456 268435456 1073741824\n" + usage,
         "drmIoctl amdgpu 0x15#", "drmIoctl amdgpu 0x10#", "drmIoctl amdgpu 0x11#",
         {
             {"drmGetVersion#1", no_node},
             {"drmIoctl amdgpu 0x15#1", no_node},
             {"drmGetVersion#2", no_version},
             {"drmIoctl amdgpu 0x14#1",
              "amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n"},
             {"drmIoctl amdgpu 0x10#1",
              "amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"
              "Failed to get VRAM usage, kernel likely too old\n"},
             {"drmIoctl amdgpu 0x11#1", no_gtt},
         },
         "status report, amdgpu setup and sampler, libdrm"},
    };
    auto machine = [&](const auto &b, const std::string &extra) {
        auto m = std::make_unique<RelMachine>();
        PciDev d{"0000:01:00.0", 0x1002, 0x6613, 0x030000, b.driver};
        d.resource = "0x00000000c0000000 0x00000000cfffffff 0x0000000000040200\n"
                     "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                     "0x0000000000100000 0x000000000013ffff 0x0000000000040200\n";
        m->add_pci(d);
        m->write("pci/0000:01:00.0/drm/" + b.node + "/dev", "226:0\n");
        m->with_dev = true;
        m->write("dev/dri/" + b.node, "");
        // A register window of zeros where BAR 2 says it is.
        m->write("dev/mem", "");
        fs::resize_file(m->dev() / "mem", 0x140000);
        m->with_drm(b.drm + extra);
        m->write("pause.log", "");
        return m;
    };
    auto status_command = [](RelMachine &m) {
        return m.run_command({GPU_STATUS_RUN, "--pause-log", (m.root / "pause.log").string(), "-t"});
    };
    const size_t nboards = sizeof boards / sizeof boards[0];
    // The clean runs of both boards side by side, then every run with a
    // failing call.
    std::vector<std::unique_ptr<RelMachine>> clean_machines;
    std::vector<std::vector<std::string>> clean_commands;
    for (const auto &b : boards) {
        clean_machines.push_back(machine(b, ""));
        clean_commands.push_back(status_command(*clean_machines.back()));
    }
    const std::vector<Result> cleans = run_side_by_side(clean_commands, 300);

    std::vector<std::vector<std::string>> calls(nboards);
    std::vector<std::vector<size_t>> chosen(nboards);
    std::vector<std::unique_ptr<RelMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (size_t k = 0; k < nboards; k++) {
        const auto &b = boards[k];
        SCOPED_TRACE(b.driver);
        const Result &clean = cleans[k];
        expect_no_crash(clean);
        EXPECT_NE(clean.out.find("vram  25.00% \t(VRAM) 64.00mb,\n"), std::string::npos)
            << clean.out;
        // Each call with its occurrence: "drmGetVersion#2" is the second one.
        std::map<std::string, int> seen;
        for (const std::string &c : lines_of(clean_machines[k]->file("drm.calls")))
            calls[k].push_back(c + "#" + std::to_string(++seen[c]));
        auto at = [&](const std::string &label) {
            return (size_t)(std::find(calls[k].begin(), calls[k].end(), label) - calls[k].begin()) +
                   1;
        };
        // The setup's calls end where the sampler's register reads begin.
        size_t setup = at(b.readreg + "2") - 1;
        ASSERT_LT(setup + 122, calls[k].size()) << clean_machines[k]->file("drm.calls");
        // Every call of the setup, the sampler's first read and the memory
        // usage reads of its first pass.
        for (size_t n = 1; n <= setup + 1; n++)
            chosen[k].push_back(n);
        chosen[k].push_back(at(b.vram_usage + "2"));
        chosen[k].push_back(at(b.gtt_usage + "2"));
        for (size_t n : chosen[k]) {
            machines.push_back(machine(b, "fail_nth " + std::to_string(n) + "\n"));
            commands.push_back(status_command(*machines.back()));
        }
    }
    const std::vector<Result> runs = run_side_by_side(commands, 300);

    size_t next = 0;
    for (size_t k = 0; k < nboards; k++) {
        const auto &b = boards[k];
        SCOPED_TRACE(b.driver);
        for (size_t n : chosen[k]) {
            const std::string &call = calls[k][n - 1];
            RelMachine &m = *machines[next];
            const Result &r = runs[next++];
            SCOPED_TRACE("failing call " + std::to_string(n) + ": " + call);
            expect_no_crash(r);
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("----ZEL---gpuTop Success---- \n"), std::string::npos) << r.out;
            std::string log = m.file("drm.log");
            EXPECT_NE(log.find("injected failure of call " + std::to_string(n) + "\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(count_of(log, "freeversion"), count_of(log, "version-record")) << log;
            for (const std::string &target : m.left_open("gpu_status_run"))
                EXPECT_TRUE(target == "/dev/dri/" + b.node || target == "/dev/mem") << target;
            if (b.message.count(call)) {
                EXPECT_NE(r.out.find(b.message.at(call)), std::string::npos) << r.out;
                // Without its usage figure GTT alone is left out.
                EXPECT_EQ(r.out.find("vram  ") != std::string::npos, call == b.gtt_usage + "1")
                    << r.out;
                EXPECT_EQ(r.out.find("gtt   "), std::string::npos) << r.out;
            } else if (call == b.readreg + "1") {
                // The register-read command failed: the window is read instead.
                EXPECT_NE(r.out.find("gpu  0.00% "), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("vram  25.00% \t(VRAM) 64.00mb,\n"), std::string::npos)
                    << r.out;
            } else {
                EXPECT_EQ(r.out, cleans[k].out);
            }
        }
        std::vector<std::string> failed;
        for (size_t n : chosen[k])
            failed.push_back(calls[k][n - 1].substr(0, calls[k][n - 1].find('#')));
        figures(b.figures, failed);
    }
}
