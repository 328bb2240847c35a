// SPDX-License-Identifier: MIT
// Installed set-user-ID root and run by an ordinary user: every driver and
// library the run loads finds nothing but the user's ids, whichever reports
// run, and the Radeon monitor still reaches what only root can open.

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <sstream>

#include "drm_fixtures.h"
#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;

namespace {

std::string libdir_rel()
{
    return std::string(TARVIO_LIBDIR).substr(5);
}

const std::string user_ids = " uid 65534 65534 65534 gid 65534 65534 65534";

// A machine with a set-user-ID-root copy of the staged tool. The fixture
// files are readable by the user, and the fakes record the ids they find
// in ids.log.
struct SuidMachine : Machine {
    SuidMachine()
    {
        chmod(root.c_str(), 0755);
        fs::path suid = usr() / "bin" / "vestra-tarvio-suid";
        fs::create_directories(suid.parent_path());
        fs::copy_file(std::string(TARVIO_STAGE_DIR) + "/usr/bin/vestra-tarvio", suid);
        EXPECT_EQ(chown(suid.c_str(), 0, 0), 0);
        EXPECT_EQ(chmod(suid.c_str(), 04755), 0);
        write("ids.log", "");
        chmod((root / "ids.log").c_str(), 0666);
        // The sanitizer build's leak check cannot trace a set-user-ID process.
        env = {"ASAN_OPTIONS=detect_leaks=0", "TARVIO_FAKE_IDS=" + (root / "ids.log").string()};
    }

    // Lays a fake at /usr/REL.
    void lib(const std::string &rel, const std::string &file)
    {
        write(fs::path("usr") / rel, slurp(file));
    }

    Result as_user(const std::vector<std::string> &args)
    {
        return Machine::as_user(args, "/usr/bin/vestra-tarvio-suid");
    }
    std::vector<std::string> as_user_command(const std::vector<std::string> &args)
    {
        return Machine::as_user_command(args, "/usr/bin/vestra-tarvio-suid");
    }

    std::string ids() const { return file("ids.log"); }

    // The libdrm stand-in answering from `drm`, preloaded the only way a
    // set-user-ID process accepts: by name, from the library directory,
    // itself set-user-ID.
    void preload_drm_shim(const std::string &drm)
    {
        fs::path shim = fs::path(libdir_rel()) / fs::path(DRM_SHIM).filename();
        lib(shim.string(), DRM_SHIM);
        ASSERT_EQ(chmod((usr() / shim).c_str(), 04755), 0);
        write("drm.txt", drm);
        env[0] += ",verify_asan_link_order=0"; // the shim of the sanitizer build
        preload = {shim.filename().string()};
        env.push_back("TARVIO_FAKE_DRM=" + (root / "drm.txt").string());
        env.push_back("TARVIO_FAKE_DRM_LOG=" + (root / "drm.log").string());
    }

    // A display through which the fake VA driver (laid by split_machine or
    // the test) serves the Intel board at 0000:00:02.0. Where libva honours
    // LIBVA_DRIVER_NAME in a set-user-ID process, that is the X display. From
    // libva 2.19 on it reads the variable with secure_getenv and never sees
    // it there, and an X server without DRI names no driver: the display is
    // then the board's render node (with_va_render_node).
    void with_va_display(const std::string &x_display)
    {
        if (libva_reads_securely())
            with_va_render_node();
        else
            env.push_back("DISPLAY=" + x_display);
    }

    // The Intel board's render node, which the libdrm stand-in names i915,
    // with the fake VA driver standing for iHD, libva's first candidate for
    // it, in libva's own directory.
    void with_va_render_node()
    {
        write("pci/0000:00:02.0/drm/renderD128/dev", "226:128\n");
        DriNode node{"renderD128", true};
        node.mode = 0666;
        with_dri_nodes({node});
        preload_drm_shim("node /dev/dri/renderD128\nname i915\nversion 1 6\n");
        lib(std::string(VA_DRIVERDIR).substr(5) + "/iHD_drv_video.so", FAKE_VA);
    }

    // The descriptor a VA driver holds through the display above: the
    // render node libva opened with the user's rights.
    static std::string va_display_node()
    {
        return libva_reads_securely() ? "/dev/dri/renderD128" : "";
    }

    static bool libva_reads_securely()
    {
        const std::string va_api = VA_API_VERSION;
        return va_api.compare(0, 2, "1.") != 0 || std::stoi(va_api.substr(2)) >= 19;
    }
};

// Every line of the ids log names a fake that saw only the user's ids and,
// unless it is a library from a fixed system path, held no descriptor of
// /dev/mem or a DRM node but the one it may hold (its display's, if any).
void expect_only_user_ids(const std::string &log, const std::vector<std::string> &loaded,
                          bool system_lib_may_hold, const std::string &may_hold = "")
{
    for (const std::string &name : loaded)
        EXPECT_NE(log.find(name + " uid"), std::string::npos) << name << " not loaded:\n" << log;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::string rest = line.substr(line.find(' '));
        if (system_lib_may_hold)
            rest = rest.substr(0, rest.find(" holds "));
        if (!may_hold.empty())
            for (size_t at; (at = rest.find(" holds " + may_hold)) != std::string::npos;)
                rest.erase(at, (" holds " + may_hold).size());
        EXPECT_EQ(rest, user_ids) << line;
    }
}

const std::vector<Bar> window_bar = {{2, 0x100000, 0x40000}};

PciDev amd(const std::string &addr, const std::vector<Bar> &bars)
{
    PciDev d{addr, 0x1002, 0x6613, 0x030000, "radeon"}; // OLAND: BAR 2
    d.resource = resource_table(bars);
    return d;
}

TEST(SetUserId, DriversAndLibrariesFindOnlyTheUsersIds)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const PciDev nvidia{"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"};
    const PciDev intel{"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"};
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<PciDev> boards;
        bool amd; // an AMD board after the others, its registers through /dev/mem
        std::vector<std::string> loaded;
    } cases[] = {
        {"VDPAU report", {"-u"}, {nvidia}, false, {"vdpau"}},
        {"VA report", {"-a"}, {intel}, false, {"va"}},
        {"library self-test", {"-d"}, {intel}, false, {"va"}},
        {"NVIDIA status", {"-t"}, {nvidia}, false, {"nvml"}},
        {"NVIDIA and AMD status", {"-t"}, {nvidia}, true, {"nvml"}},
        // /dev/mem is open for the AMD board by then, but not where the
        // VA driver runs.
        {"VA report before AMD status", {"-a", "-t"}, {intel}, true, {"va"}},
    };
    // The cases run side by side: a status report with an AMD board samples
    // for seconds.
    std::vector<std::unique_ptr<SuidMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (const auto &c : cases) {
        machines.push_back(std::make_unique<SuidMachine>());
        SuidMachine &m = *machines.back();
        for (const PciDev &d : c.boards)
            m.add_pci(d);
        if (c.amd) {
            m.add_pci(amd("0000:02:00.0", window_bar));
            m.with_devmem(0x200000, {{0x108010, 0x80000000}});
        }
        // libvdpau ignores VDPAU_DRIVER in a set-user-ID process and falls
        // back to the nvidia driver of its module directory.
        m.lib(std::string(VDPAU_MODULEDIR).substr(5) + "/libvdpau_nvidia.so.1", FAKE_VDPAU);
        m.lib("lib/tarvio-fakes/fake_drv_video.so", FAKE_VA);
        m.lib(libdir_rel() + "/libnvidia-ml.so", FAKE_NVML_FULL);
        const bool va = c.loaded == std::vector<std::string>{"va"};
        if (va)
            m.with_va_display(x.display());
        else
            m.env.push_back("DISPLAY=" + x.display());
        m.env.push_back("LIBVA_DRIVER_NAME=fake");
        m.env.push_back("LIBVA_DRIVERS_PATH=/usr/lib/tarvio-fakes");
        m.env.push_back("LIBVA_MESSAGING_LEVEL=0");
        commands.push_back(m.as_user_command(c.args));
    }
    const std::vector<Result> results = run_side_by_side(commands);
    for (size_t i = 0; i < results.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.what);
        SuidMachine &m = *machines[i];
        const Result &r = results[i];
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // NVML comes from the library directory, never from a path the
        // user names: it runs while the AMD board's descriptors wait.
        expect_only_user_ids(m.ids(), c.loaded, c.loaded == std::vector<std::string>{"nvml"},
                             SuidMachine::va_display_node());
        if (c.amd) {
            EXPECT_NE(r.out.find("gpu  100.00%"), std::string::npos) << r.out;
        }
    }
}

// A report run apart from the held descriptors still ends the run when it
// ends its own process: -a without any display.
TEST(SetUserId, ReportThatEndsItsProcessEndsTheRun)
{
    REQUIRE_NAMESPACE();
    SuidMachine m;
    m.add_pci(amd("0000:01:00.0", window_bar));
    m.with_devmem(0x200000, {}, 0600);
    Result r = m.as_user({"-a", "-t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n"
                     "error: can't connect to X server!\n"
                     "error: failed to initialize display\n");
    EXPECT_EQ(r.out.find("number_device:"), std::string::npos) << r.out;
}

// The JM status file (readable by root only) stays out of reach, while both
// Radeon boards are sampled through the /dev/mem descriptor opened before
// the ids were given up: the fixture /dev/mem is readable by root only.
// No DRM node answers.
TEST(SetUserId, EveryRadeonBoardUsesTheRegisterWindowOpenedFirst)
{
    REQUIRE_NAMESPACE();
    SuidMachine m;
    m.preload_drm_shim("");
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.add_pci(amd("0000:02:00.0", window_bar));
    m.add_pci(amd("0000:03:00.0", {{2, 0x300000, 0x40000}}));
    m.with_proc = true;
    m.write("proc/tarvio_0", "jm status\n", 0600);
    m.with_dev = true;
    // Board 02: graphics pipe busy; board 03: shader export busy.
    m.with_devmem(0x400000, {{0x108010, 0x80000000}, {0x308010, 0x00100000}}, 0600);

    Result r = m.as_user({"-t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string report = report_of(r.out);
    EXPECT_EQ(report.rfind("number_device:3 \n----ZEL VOR GPU Top START---- \n"
                           "GPU AMD top wait 2s ... \npci: 0000:02:00.0\n"
                           "Failed to open DRM node, no VRAM support.\ngpu  100.00%",
                           0),
              0u)
        << report;
    size_t second = report.find("pci: 0000:03:00.0\n");
    ASSERT_NE(second, std::string::npos) << report;
    EXPECT_NE(report.find("sx   0.00%"), std::string::npos) << report;
    EXPECT_NE(report.find("gpu  0.00%", second), std::string::npos) << report;
    EXPECT_NE(report.find("sx   100.00%", second), std::string::npos) << report;
    EXPECT_EQ(count_of(report, "----ZEL---gpuTop Success---- \n"), 2u) << report;
}

// The DRM nodes, readable by root only, are opened and authenticated before
// the ids are given up; the setup and the sampling of each board then use
// its descriptor.
TEST(SetUserId, RadeonBoardsUseTheDrmNodesOpenedFirst)
{
    REQUIRE_NAMESPACE();
    SuidMachine m;
    m.add_pci(amd("0000:01:00.0", window_bar));
    m.add_pci(amd("0000:02:00.0", window_bar));
    const std::string memory = "gem 1073741824 268435456 268435456\nvram_usage 67108864\n"
                               "gtt_usage 104857600\n";
    m.preload_drm_shim("node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\n"
                       "version 2 36\ngrbm 0x80000000\n" +
                       memory +
                       "node /dev/dri/card1\nbusid pci:0000:02:00.0\nname radeon\n"
                       "version 2 36\ngrbm 0x00100000\n" +
                       memory);
    m.with_dev = true;
    for (const char *node : {"card0", "card1"})
        m.write(fs::path("dev/dri") / node, "", 0600);
    m.with_devmem(0x200000, {}, 0600);

    Result r = m.as_user({"-t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string report = report_of(r.out);
    EXPECT_NE(report.find("pci: 0000:01:00.0\ngpu  100.00%"), std::string::npos) << report;
    size_t second = report.find("pci: 0000:02:00.0\ngpu  0.00%");
    ASSERT_NE(second, std::string::npos) << report;
    EXPECT_NE(report.find("sx   100.00%", second), std::string::npos) << report;
    EXPECT_EQ(count_of(report, "vram  25.00% \t(VRAM) 64.00mb,\n"), 2u) << report;
    std::string log = m.file("drm.log");
    for (const char *node : {"/dev/dri/card0", "/dev/dri/card1"}) {
        EXPECT_NE(log.find(std::string("authmagic ") + node), std::string::npos) << log;
        EXPECT_EQ(count_of(log, std::string("info ") + node + " 0x24"), 1u + 4 * 120) << log;
    }
    EXPECT_EQ(log.find("left-open"), std::string::npos) << log;
}

// An amdgpu board whose render node the user may open is set up with the
// user's rights alone: the owner's are taken up only for the boards that
// need them, here the radeon board, whose node only root may open.
TEST(SetUserId, AmdgpuBoardOnItsRenderNodeNeedsNoOwnerRights)
{
    REQUIRE_NAMESPACE();
    const std::string amdgpu = "name amdgpu\nversion 3 40\ngrbm 0x80000000\n"
                               "vram_gtt 268435456 268435456 1073741824\n"
                               "vram_usage 67108864\ngtt_usage 104857600\n";
    const std::string radeon_board = "node /dev/dri/card1\nbusid pci:0000:02:00.0\nname radeon\n"
                                     "version 2 36\ngrbm 0x00100000\n"
                                     "gem 1073741824 268435456 268435456\nvram_usage 67108864\n"
                                     "gtt_usage 104857600\n";
    const struct {
        const char *what;
        mode_t render_mode;
        bool radeon; // a radeon board after the amdgpu board
        size_t render_taken_by_owner; // version records of the render node as root
    } cases[] = {
        {"render node everyone's, with a radeon board", 0666, true, 0},
        {"render node everyone's, alone", 0666, false, 0},
        {"render node root's", 0600, true, 1},
    };
    std::vector<std::unique_ptr<SuidMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (const auto &c : cases) {
        machines.push_back(std::make_unique<SuidMachine>());
        SuidMachine &m = *machines.back();
        PciDev board{"0000:01:00.0", 0x1002, 0x6640, 0x030000, "amdgpu"}; // BONAIRE: BAR 5
        board.resource = resource_table({{5, 0x200000, 0x40000}});
        m.add_pci(board);
        m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
        if (c.radeon)
            m.add_pci(amd("0000:02:00.0", window_bar));
        m.preload_drm_shim("node /dev/dri/renderD128\n" + amdgpu +
                           "node /dev/dri/card0\nbusid pci:0000:01:00.0\n" + amdgpu +
                           (c.radeon ? radeon_board : ""));
        m.with_dev = true;
        m.write("dev/dri/renderD128", "", c.render_mode);
        for (const char *node : {"card0", "card1"})
            m.write(fs::path("dev/dri") / node, "", 0600);
        m.with_devmem(0x400000, {}, 0600);
        commands.push_back(m.as_user_command({"-t"}));
    }
    const std::vector<Result> results = run_side_by_side(commands);
    for (size_t i = 0; i < results.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.what);
        SuidMachine &m = *machines[i];
        const Result &r = results[i];
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string report = report_of(r.out);
        EXPECT_NE(report.find("pci: 0000:01:00.0\ngpu  100.00%"), std::string::npos) << report;
        EXPECT_EQ(count_of(report, "vram  25.00% \t(VRAM) 64.00mb,\n"), c.radeon ? 2u : 1u)
            << report;
        EXPECT_NE(report.find("gtt   9.77% \t(GTT) 100.00mb ,\n"), std::string::npos) << report;
        if (c.radeon) {
            size_t second = report.find("pci: 0000:02:00.0\ngpu  0.00%");
            ASSERT_NE(second, std::string::npos) << report;
            EXPECT_NE(report.find("sx   100.00%", second), std::string::npos) << report;
        }
        std::string log = m.file("drm.log");
        // The amdgpu board's primary node is never taken up, by either.
        EXPECT_EQ(count_of(log, "open (null) pci:0000:01:00.0"), 0u) << log;
        EXPECT_EQ(count_of(log, "version-record /dev/dri/renderD128 euid 0\n"),
                  c.render_taken_by_owner)
            << log;
        // The radeon board's node is opened and authenticated with the
        // owner's rights, as before.
        EXPECT_EQ(count_of(log, "version-record /dev/dri/card1 euid 0\n"), c.radeon ? 1u : 0u)
            << log;
        EXPECT_EQ(count_of(log, "authmagic /dev/dri/card1"), c.radeon ? 1u : 0u) << log;
        if (!c.radeon) {
            EXPECT_EQ(log.find("euid 0\n"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("left-open"), std::string::npos) << log;
    }
}

// A machine whose driver reports run in the child: an Intel board for the
// fake VA driver (laid where the user can read it), and a Radeon board whose
// /dev/mem window, opened first, shows the graphics pipe busy.
void split_machine(SuidMachine &m)
{
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci(amd("0000:02:00.0", window_bar));
    m.with_devmem(0x200000, {{0x108010, 0x80000000}});
    m.lib("lib/tarvio-fakes/fake_drv_video.so", FAKE_VA);
    m.env.push_back("LIBVA_DRIVER_NAME=fake");
    m.env.push_back("LIBVA_DRIVERS_PATH=/usr/lib/tarvio-fakes");
    m.env.push_back("LIBVA_MESSAGING_LEVEL=0");
}

// With --json the reports that load drivers still run apart from the held
// descriptors; their facts come back to the document through the child,
// and a child whose report finds no display leaves a complete document and
// the text mode's status.
TEST(SetUserId, DocumentGathersWhatTheChildFound)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const bool displays[] = {true, false};
    std::vector<std::unique_ptr<SuidMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (bool display : displays) {
        machines.push_back(std::make_unique<SuidMachine>());
        SuidMachine &m = *machines.back();
        split_machine(m);
        if (display)
            m.with_va_display(x.display());
        commands.push_back(m.as_user_command({"--json", "-a", "-d", "-t", "-l"}));
    }
    const std::vector<Result> results = run_side_by_side(commands);
    for (size_t i = 0; i < results.size(); i++) {
        const bool display = displays[i];
        SCOPED_TRACE(display ? "with a display" : "without a display");
        SuidMachine &m = *machines[i];
        const Result &r = results[i];
        EXPECT_EQ(r.status, display ? 0 : 1) << r.err;
        nlohmann::json doc = json_of(r);
        ASSERT_TRUE(doc.is_object());
        EXPECT_TRUE(doc.contains("database"));
        EXPECT_EQ(doc["selftest"]["answers"].size(), 3u) << doc["selftest"];
        if (display) {
            EXPECT_EQ(doc["vaapi"]["driver"], "fake VA driver") << doc["vaapi"];
            EXPECT_FALSE(doc["vaapi"].contains("error"));
            expect_only_user_ids(m.ids(), {"va"}, false, SuidMachine::va_display_node());
        } else {
            EXPECT_EQ(doc["vaapi"]["error"]["what"], "va_open_display") << doc["vaapi"];
        }
    }
}

// libvdpau reads neither VDPAU_DRIVER nor VDPAU_DRIVER_PATH in a process
// started set-user-ID, even once its ids are dropped: the diagnosis tells
// them as ignored and blames no missing module on them.
TEST(SetUserId, DiagnosisLeavesVdpauVariablesItIgnores)
{
    REQUIRE_NAMESPACE();
    SuidMachine m;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.env.push_back("VDPAU_DRIVER=nvidiax");
    m.env.push_back("VDPAU_DRIVER_PATH=/nonexistent");
    const Result r = m.as_user({"--diagnose", "--json"});
    nlohmann::json doc = json_of(r);
    ASSERT_TRUE(doc.contains("diagnosis")) << r.out << r.err;
    const nlohmann::json *vdpau = nullptr;
    for (const nlohmann::json &f : doc["diagnosis"]["machine"]["findings"])
        if (f["id"] == "vdpau")
            vdpau = &f;
    ASSERT_NE(vdpau, nullptr) << doc["diagnosis"];
    EXPECT_EQ((*vdpau)["level"], "ok") << *vdpau;
    const std::string ignored = " (ignored in this process: it runs set-user-ID or set-group-ID, "
                                "and libvdpau then reads neither variable)";
    EXPECT_EQ((*vdpau)["seen"]["VDPAU_DRIVER"], "nvidiax" + ignored) << *vdpau;
    EXPECT_EQ((*vdpau)["seen"]["VDPAU_DRIVER_PATH"], "/nonexistent" + ignored) << *vdpau;
    EXPECT_FALSE((*vdpau)["seen"].contains("module")) << *vdpau;
}

// libva 2.19 and later (VA-API 1.19) read LIBVA_DRIVER_NAME and
// LIBVA_DRIVERS_PATH with secure_getenv, so a process started set-user-ID
// never sees them: the diagnosis tells what libva loads instead, and blames
// neither. An older libva follows them, and the diagnosis says where they
// lead.
TEST(SetUserId, DiagnosisTellsWhatLibvaMakesOfItsVariables)
{
    REQUIRE_NAMESPACE();
    const std::string va_api = VA_API_VERSION;
    const bool reads_securely = SuidMachine::libva_reads_securely();
    SuidMachine m;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    // libva tries iHD and i965 for an i915 node; the fake stands for iHD in
    // libva's own directory and for the driver the variables name.
    m.with_va_render_node();
    m.lib("lib/tarvio-fakes/fake_drv_video.so", FAKE_VA);
    m.write("va.desc", "profile H264High VLD\n");
    m.env.push_back("FAKE_VA_DESC=" + (m.root / "va.desc").string());
    m.env.push_back("LIBVA_DRIVER_NAME=fake");
    m.env.push_back("LIBVA_DRIVERS_PATH=/usr/lib/tarvio-fakes");
    m.env.push_back("LIBVA_MESSAGING_LEVEL=0");
    const Result text = m.as_user({"--diagnose"});
    const Result json = m.as_user({"--diagnose", "--json"});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    nlohmann::json doc = json_of(json);
    ASSERT_TRUE(doc.contains("diagnosis")) << json.out << json.err;
    const nlohmann::json *va = nullptr;
    for (const nlohmann::json &f : doc["diagnosis"]["devices"].at(0)["findings"])
        if (f["id"] == "va-driver")
            va = &f;
    ASSERT_NE(va, nullptr) << doc["diagnosis"];
    const nlohmann::json &seen = (*va)["seen"];
    EXPECT_EQ((*va)["level"], "warning") << *va;
    EXPECT_EQ(seen["candidates"], "iHD, i965") << *va;
    const std::string why = (*va)["why"], remedy = (*va)["remedy"];
    if (reads_securely) {
        const std::string ignored = " (ignored in this process: it runs set-user-ID or "
                                    "set-group-ID, and libva then reads neither variable)";
        EXPECT_EQ(seen["LIBVA_DRIVER_NAME"], "fake" + ignored) << *va;
        EXPECT_EQ(seen["LIBVA_DRIVERS_PATH"], "/usr/lib/tarvio-fakes" + ignored) << *va;
        EXPECT_EQ(seen["libva"], "VA-API " + va_api.substr(0, va_api.rfind('.'))) << *va;
        EXPECT_EQ(seen["search_path"], VA_DRIVERDIR) << *va;
        EXPECT_EQ(seen["iHD"], std::string(VA_DRIVERDIR) + "/iHD_drv_video.so") << *va;
        // libva's words for success differ between versions.
        EXPECT_EQ(seen["vaInitialize"].get<std::string>().rfind("0 (", 0), 0u) << *va;
        EXPECT_NE(why.find("reads neither LIBVA_DRIVER_NAME nor LIBVA_DRIVERS_PATH, so it tries "
                           "its own drivers for the device (iHD, i965) in " +
                           std::string(VA_DRIVERDIR) + " instead"),
                  std::string::npos)
            << why;
        EXPECT_NE(remedy.find("not set-user-ID"), std::string::npos) << remedy;
        EXPECT_EQ(remedy.find("unset LIBVA_DRIVER_NAME"), std::string::npos) << remedy;
    } else {
        EXPECT_EQ(seen["LIBVA_DRIVER_NAME"], "fake") << *va;
        EXPECT_EQ(seen["search_path"], "/usr/lib/tarvio-fakes") << *va;
        EXPECT_FALSE(seen.contains("libva")) << *va;
        EXPECT_NE(why.find("LIBVA_DRIVER_NAME makes libva load fake"), std::string::npos) << why;
        EXPECT_NE(remedy.find("unset LIBVA_DRIVER_NAME"), std::string::npos) << remedy;
    }
    // The text tells the same.
    EXPECT_NE(text.out.find("warning va-driver 0000:00:02.0: " + why + "\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  remedy: " + remedy + "\n"), std::string::npos) << text.out;
}

// A driver run in the child may write anything into the pipe the facts come
// back by. The tool's own process, which holds /dev/mem, takes no reply
// deeper or longer than a real one could be, nor one that is no facts of
// the devices it scanned: refused, the reply is the child's failure, each
// of its members carries the error, the status report is whole, the
// metrics are valid and the run ends with 1.
TEST(SetUserId, ReplyThatIsNoReplyOfOursIsTheChildsFailure)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string evil_record =
        "{\"pci_address\":\"evil\",\"render_node\":\"\",\"driver\":\"d\",\"api\":\"VA-API\","
        "\"codec\":\"H.264\",\"profile\":\"High\",\"chroma\":\"4:2:0\",\"bit_depth\":8,"
        "\"max_width\":1,\"max_height\":1,\"entrypoint\":\"\",\"rate_control\":[]}";
    const std::string no_records = "{\"code\":0,\"message\":\"\",\"records\":[]}";
    const struct {
        const char *what, *directive;
        std::string facts;
        const char *message;
    } cases[] = {
        {"past 4 MiB", "pipe_reply 0 5000000", "", "reply longer than 4194304 bytes refused"},
        {"300000 levels deep", "pipe_reply 300000 0", "", "reply nested deeper than 8 levels refused"},
        {"metrics text", "pipe_reply_file", "vestra_tarvio_scrape_success 1\ngarbage\n",
         "reply that is no JSON refused"},
        {"a device nobody scanned", "pipe_reply_file",
         "{\"format\":1,\"decoders\":{\"code\":0,\"message\":\"\",\"records\":[" + evil_record +
             "]},\"encoders\":" + no_records + ",\"health\":[]}",
         "reply refused: reply.decoders.records[0].pci_address names no device of the scan"},
        {"the facts of another run", "pipe_reply_file",
         "{\"format\":1,\"decoders\":" + no_records + ",\"encoders\":" + no_records +
             ",\"health\":[]}",
         "reply without the facts asked for refused"},
    };
    std::vector<std::unique_ptr<SuidMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (const auto &c : cases) {
        machines.push_back(std::make_unique<SuidMachine>());
        SuidMachine &m = *machines.back();
        split_machine(m);
        if (c.facts.empty()) {
            m.write("va.desc", std::string(c.directive) + "\n");
        } else {
            m.write("facts.json", c.facts);
            m.write("va.desc", std::string(c.directive) + " " + (m.root / "facts.json").string() + "\n");
        }
        m.with_va_display(x.display());
        m.env.push_back("FAKE_VA_DESC=" + (m.root / "va.desc").string());
        m.write("out/.keep", "");
        fs::permissions(m.root / "out", fs::perms::all);
        commands.push_back(m.as_user_command(
            {"--json", "-a", "-d", "-t", "--prometheus=" + (m.root / "out" / "m.prom").string()}));
    }
    const std::vector<Result> results = run_side_by_side(commands);
    for (size_t i = 0; i < results.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.what);
        const Result &r = results[i];
        EXPECT_EQ(r.status, 1) << r.err;
        nlohmann::json doc = json_of(r);
        ASSERT_TRUE(doc.is_object());
        const nlohmann::json failure = {{"what", "driver reports"}, {"message", c.message}};
        for (const char *member : {"decoders", "encoders", "vaapi", "selftest"})
            EXPECT_EQ(doc[member], nlohmann::json({{"error", failure}})) << member;
        bool sampled = false;
        for (const nlohmann::json &d : doc["status"]["devices"])
            if (d["pci_address"] == "0000:02:00.0")
                sampled = d["radeon"]["busy_percent"]["gpu"] == 100.0;
        EXPECT_TRUE(sampled) << doc["status"];
        // The metrics of the same run: the status figures, none of the
        // child's, and the failure; written with the user's rights.
        const fs::path file = machines[i]->root / "out" / "m.prom";
        EXPECT_PROMTOOL_ACCEPTS(slurp(file));
        const std::map<std::string, Family> f = parse_exposition(slurp(file));
        EXPECT_EQ(value_of(f, "vestra_tarvio_engine_busy_ratio",
                           {{"pci_address", "0000:02:00.0"}, {"engine", "gpu"}}),
                  1.0);
        EXPECT_TRUE(samples_of(f, "vestra_tarvio_decoder_info").empty());
        EXPECT_EQ(value_of(f, "vestra_tarvio_scrape_success"), 0);
        EXPECT_EQ(value_of(f, "vestra_tarvio_collector_success", {{"collector", "decoders"}}), 0);
        EXPECT_EQ(value_of(f, "vestra_tarvio_collector_success", {{"collector", "status"}}), 1);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
}

// A driver in the child may stop itself, leave a grandchild holding every
// descriptor it had, or end the process before the reports replied. A
// stopped driver is cut off at its limit of one second; the other runs end
// long before theirs, which only a run held by its driver would reach: a
// reply that came whole is taken though the grandchild holds the pipe;
// otherwise each member of the child's carries the failure, the metrics
// pass promtool with scrape_success 0, and the run ends with 1. A text run
// says when the limit passed and ends with 1, and ends as the child ended
// otherwise.
TEST(SetUserId, HostileDriverHoldsTheRunNoLongerThanItsLimit)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // The runs go side by side on a machine that may be busy, or emulate
    // every program start; a run held by its driver would wait for its limit.
    const double held = under_emulator() ? 240 : 40;
    const std::string limit = "--driver-timeout=" + std::to_string(int(held));
    const struct {
        const char *directive;
        std::string limit;
        int text_status;
        const char *failure; // the message a --json run records; null: none
    } cases[] = {
        {"stop", "--driver-timeout=1", 1, "the driver reports did not finish within 1 seconds"},
        {"grandchild", limit, 0, nullptr},
        {"exit 0", limit, 0, "ended before the reports finished"},
    };
    const char *const modes[] = {"json", "text"};
    std::vector<std::unique_ptr<SuidMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (const auto &c : cases)
        for (const std::string mode : modes) {
            machines.push_back(std::make_unique<SuidMachine>());
            SuidMachine &m = *machines.back();
            split_machine(m);
            m.write("out/.keep", "");
            fs::permissions(m.root / "out", fs::perms::all);
            m.write("va.desc", std::string(c.directive) +
                                   (c.directive == std::string("grandchild")
                                        ? " " + (m.root / "out" / "pids").string()
                                        : "") +
                                   "\n");
            m.with_va_display(x.display());
            m.env.push_back("FAKE_VA_DESC=" + (m.root / "va.desc").string());
            const std::vector<std::string> args =
                mode == "json" ? std::vector<std::string>{"--json", "-a", "-d", "-t", c.limit,
                                                          "--prometheus=" +
                                                              (m.root / "out" / "m.prom").string()}
                               : std::vector<std::string>{"-a", "-t", c.limit};
            // Into files: the grandchild keeps the tool's standard streams.
            std::vector<std::string> command = {"/bin/sh", "-c",
                                                "exec \"$@\" >\"$0.out\" 2>\"$0.err\"",
                                                (m.root / "run").string()};
            for (const std::string &a : m.as_user_command(args))
                command.push_back(a);
            commands.push_back(command);
        }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::vector<Result> ran = run_side_by_side(commands);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // Six runs side by side on a busy machine take several seconds; a run
    // held by its driver would take its limit, the grandchild's 60 or the
    // harness's limit.
    EXPECT_LT(double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9, held);
    for (const auto &m : machines) {
        std::istringstream pids(m->file("out/pids"));
        for (pid_t pid; pids >> pid;)
            kill(pid, SIGKILL);
    }
    for (size_t i = 0; i < ran.size(); i++) {
        const auto &c = cases[i / 2];
        const bool json = i % 2 == 0;
        SCOPED_TRACE(std::string(c.directive) + (json ? ", --json" : ", text"));
        SuidMachine &m = *machines[i];
        Result r = ran[i];
        r.out = slurp(m.root / "run.out");
        r.err = slurp(m.root / "run.err");
        if (!json) {
            EXPECT_EQ(r.status, c.text_status) << r.err;
            if (c.text_status == 1) {
                EXPECT_NE(r.err.find("vestra-tarvio: " + std::string(c.failure) + "\n"),
                          std::string::npos)
                    << r.err;
            }
            if (!c.failure) {
                EXPECT_NE(r.out.find("va Driver version: fake VA driver"), std::string::npos)
                    << r.out;
            }
            continue;
        }
        EXPECT_EQ(r.status, c.failure ? 1 : 0) << r.err;
        nlohmann::json doc = json_of(r);
        ASSERT_TRUE(doc.is_object());
        for (const char *member : {"decoders", "encoders", "vaapi", "selftest"}) {
            if (c.failure) {
                EXPECT_EQ(doc[member]["error"]["what"], "driver reports") << member;
                EXPECT_EQ(doc[member]["error"]["message"], c.failure) << member;
            } else {
                EXPECT_FALSE(doc[member].contains("error")) << member << doc[member];
            }
        }
        const std::string text = m.file("out/m.prom");
        EXPECT_EQ(value_of(parse_exposition(text), "vestra_tarvio_scrape_success"),
                  c.failure ? 0 : 1);
        EXPECT_PROMTOOL_ACCEPTS(text);
    }
}

// Other users' DRM descriptors are walked with the user's own rights: the
// set-user-ID install reads no more of them, in the status or the watch.
TEST(SetUserId, OtherUsersDescriptorsStayUnread)
{
    REQUIRE_NAMESPACE();
    namespace fx = drm_fixture;
    SuidMachine m;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.with_proc = true;
    fx::process(m.proc(), 100, "mine", 65534);
    fx::descriptor(m.proc(), 100, 3, fx::i915("0000:00:02.0", 7, 1, 1));
    fx::process(m.proc(), 200, "theirs", 0);
    fx::descriptor(m.proc(), 200, 3, fx::i915("0000:00:02.0", 8, 1, 1));
    ASSERT_EQ(chmod((m.proc() / "200" / "fdinfo").c_str(), 0700), 0);
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "--watch" : "-t");
        const Result r = m.as_user(watch ? std::vector<std::string>{"--json", "--watch=0.1", "--count=1"}
                                         : std::vector<std::string>{"--json", "-t"});
        EXPECT_EQ(r.status, 0) << r.err;
        nlohmann::json found;
        if (watch) {
            const std::vector<nlohmann::json> lines = json_lines_of(r, "watch_sample");
            ASSERT_EQ(lines.size(), 1u) << r.out;
            found = lines[0];
        } else {
            found = json_of(r)["status"];
        }
        EXPECT_EQ(found["unreadable_processes"], 1);
        ASSERT_EQ(found["devices"][0]["clients"].size(), 1u) << found;
        EXPECT_EQ(found["devices"][0]["clients"][0]["comm"], "mine");
    }
}

// The metrics file is written after the owner's rights are given up: a
// directory only root may write to refuses it, as it refuses the user, also
// when the user's own link leads there.
TEST(SetUserId, MetricsFileOnlyWithTheUsersRights)
{
    REQUIRE_NAMESPACE();
    SuidMachine m;
    m.preload_drm_shim("");
    m.add_pci(amd("0000:02:00.0", window_bar));
    m.with_dev = true;
    m.with_devmem(0x400000, {{0x108010, 0x80000000}}, 0600);
    m.write("rootonly/.keep", "");
    chmod((m.root / "rootonly").c_str(), 0755);
    m.write("users/.keep", "");
    chmod((m.root / "users").c_str(), 0777);
    const fs::path file = m.root / "rootonly" / "m.prom", link = m.root / "users" / "m.prom";
    fs::create_symlink(file, link);
    for (const fs::path &named : {file, link}) {
        SCOPED_TRACE(named);
        Result r = m.as_user({"-t", "--prometheus=" + named.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(std::distance(fs::directory_iterator(m.root / "rootonly"), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(m.root / "users"), fs::directory_iterator()), 2);
    }
}

} // namespace
