// SPDX-License-Identifier: MIT
// The Radeon part of the status report: device setup against a libdrm shim and
// a /dev/mem of our own, the sampler (through gpu_status_run, whose pause is
// a parameter that does not wait), and the ordinary user's run.

#include <map>

#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;

namespace {

const std::string start = "GPU AMD top wait 2s ... \n";
const std::string done = "----ZEL---gpuTop Success---- \n";
const std::string skipped = "No access to the GPU registers, activity sampling skipped\n";
const std::string unknown = "Unknown Radeon card. <= R500 won't work, new cards might.\n";
const std::string devmem_msg = "Cannot access GPU registers, are you root?\n";

// Register BARs of the fixture boards.
const std::vector<Bar> bar2_and_5 = {{0, 0xc0000000, 0x10000000},
                                     {2, 0x100000, 0x40000},
                                     {5, 0x200000, 0x40000}};
const std::vector<Bar> bar5_only = {{0, 0xc0000000, 0x10000000}, {5, 0x200000, 0x40000}};

PciDev amd(const std::string &addr, uint16_t device, const std::vector<Bar> &bars,
           const std::string &driver = "radeon")
{
    PciDev d{addr, 0x1002, device, 0x030000, driver};
    d.resource = resource_table(bars);
    return d;
}

// Activity lines of the report, every block at 0.00 unless given.
std::string blocks(bool older, std::map<std::string, std::string> pct = {})
{
    const struct {
        const char *key, *label, *text;
        bool older_only;
    } rows[] = {
        {"gpu", "gpu  ", "Graphics pipe", false},
        {"ee", "ee   ", "Event Engine ", false},
        {"vgt", "vgt  ", "Vertex Grouper + Tesselator", false},
        {"ta", "ta   ", "Texture Addresser", false},
        {"tc", "tc   ", "Texture Cache", true},
        {"sx", "sx   ", "Shader Export", false},
        {"sh", "sh   ", "Sequencer Instruction Cache", false},
        {"spi", "spi  ", "Shader Interpolator", false},
        {"smx", "smx  ", "Shader Memory Exchange", true},
        {"cr", "cr   ", "Clip Rectangle", true},
        {"sc", "sc   ", "Scan Converter", false},
        {"pa", "pa   ", "Primitive Assembly", false},
        {"db", "db   ", "Depth Block", false},
        {"cb", "cb   ", "Color Block", false},
    };
    std::string s;
    for (const auto &r : rows) {
        if (r.older_only && !older)
            continue;
        std::string v = pct.count(r.key) ? pct[r.key] : "0.00";
        s += std::string(r.label) + v + "% \t(" + r.text + "),\n";
        if (std::string(r.key) != "cb")
            s += " ";
    }
    return s;
}

// Setup outcomes that need no sampling: the register window cannot be mapped
// (/dev/mem is a device without mmap), so each device is set up, reports its
// messages and skips the sampling.
TEST(RadeonSetup, MessagesPerDriverAndNode)
{
    REQUIRE_NAMESPACE();
    const std::string node = "node /dev/dri/card0\nbusid pci:0000:01:00.0\n";
    const std::string gem = "gem 1073741824 268435456 268435456\n";
    const struct {
        const char *what;
        uint16_t device;
        std::vector<Bar> bars;
        std::string drm;
        bool fglrx_node; // /dev/ati/card0 is present
        bool fglrx_dir;  // /dev/ati/card0 is a directory: present, but cannot be opened
        std::string messages;
        std::vector<std::string> log_has, log_lacks;
    } cases[] = {
        {"radeon 2.35", 0x6613, bar2_and_5, node + "name radeon\nversion 2 35\nreadreg 0\n",
         false, false, "mmap failed\nKernel too old for VRAM reporting.\n",
         {"getmagic /dev/dri/card0", "authmagic /dev/dri/card0 0x1234",
          "dropmaster /dev/dri/card0"},
         {"gem "}},
        {"radeon, memory size fails", 0x6613, bar2_and_5,
         node + "name radeon\nversion 2 36\nreadreg 0\ngem_error -22\n", false, false,
         "mmap failed\nFailed to get VRAM size, error -22\n", {"gem /dev/dri/card0"}, {}},
        {"radeon, no VRAM usage", 0x6613, bar2_and_5,
         node + "name radeon\nversion 3 0\nreadreg 0\n" + gem + "vram_usage 0\ngtt_usage 5\n",
         false, false, "mmap failed\nFailed to get VRAM usage, kernel likely too old\n", {},
         {"info /dev/dri/card0 0x1f"}},
        {"radeon, no GTT usage", 0x6613, bar2_and_5,
         node + "name radeon\nversion 2 36\nreadreg 0\n" + gem + "vram_usage 1\n", false, false,
         "mmap failed\nFailed to get GTT usage, kernel likely too old\n",
         {"info /dev/dri/card0 0x1e", "info /dev/dri/card0 0x1f"}, {}},
        {"amdgpu", 0x6640, bar5_only, node + "name amdgpu\nversion 3 40\nreadreg 0\n", false,
         false,
         "mmap failed\n"
         "amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n"
         "amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"
         "Failed to get VRAM usage, kernel likely too old\n",
         {}, {"gem ", "info /dev/dri/card0 0x1e"}},
        // A node of another driver is closed; its name stays for the fglrx node.
        {"other driver, then fglrx", 0x6613, bar2_and_5,
         node + "name i915\nversion 1 6\n" +
             "node /dev/ati/card0\nname fglrx\nversion 2 40\nreadreg 0\nvram_usage 9\n",
         true, false,
         "--debug  /dev/ati/card0 fglrx path\nmmap failed\n"
         "Failed to get VRAM usage, kernel likely too old\n",
         {"dropmaster /dev/ati/card0", "getmagic /dev/ati/card0"}, {"info /dev/ati/card0 0x1e"}},
        {"fglrx node cannot be opened", 0x6613, bar2_and_5, "", false, true,
         "--debug  /dev/ati/card0 fglrx path\nmmap failed\n"
         "Failed to open DRM node, no VRAM support.\n",
         {}, {}},
        {"node without a version record", 0x6613, bar2_and_5, node + "name radeon\nreadreg 0\n",
         false, false, "mmap failed\nFailed to open DRM node, no VRAM support.\n", {},
         {"getmagic"}},
        {"version record missing the second time", 0x6613, bar2_and_5,
         node + "name radeon\nversion 2 36\nversion_calls 1\nreadreg 0\n", false, false,
         "mmap failed\nFailed to get the DRM driver version, no VRAM support.\n", {}, {"gem "}},
        {"authentication token refused", 0x6613, bar2_and_5,
         node + "name radeon\nversion 2 36\nmagic_fails\nreadreg 0\n" + gem +
             "vram_usage 1\ngtt_usage 1\n",
         false, false, "mmap failed\n", {"getmagic /dev/dri/card0"}, {"authmagic"}},
        // BAR 5 from BONAIRE on, BAR 2 before and for unknown ids.
        {"BAR 2 missing, older chip", 0x6613, bar5_only, "", false, false,
         "Can't get the register area size\nmmap failed\n"
         "Failed to open DRM node, no VRAM support.\n",
         {}, {}},
        {"BAR 2 missing, unknown chip", 0xbeef, bar5_only, "", false, false,
         "Can't get the register area size\nmmap failed\n"
         "Failed to open DRM node, no VRAM support.\n" + unknown,
         {}, {}},
        {"BAR 2 missing, BONAIRE", 0x6640, bar5_only, "", false, false,
         "mmap failed\nFailed to open DRM node, no VRAM support.\n", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci(amd("0000:01:00.0", c.device, c.bars));
        m.with_dev = true;
        if (c.fglrx_node)
            m.write("dev/ati/card0", "");
        if (c.fglrx_dir)
            fs::create_directories(m.dev() / "ati" / "card0");
        m.write("dev/dri/card0", "");
        m.write("dev/.nodes", "mem c 1 3\n"); // a /dev/mem that cannot be mapped
        m.with_drm(c.drm);
        Result r = m.tool({"-t"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(report_of(r.out), "number_device:1 \n" + start + "pci: 0000:01:00.0\n" +
                                        c.messages + skipped + done);
        EXPECT_EQ(r.err, "");
        std::string log = m.file("drm.log");
        EXPECT_NE(log.find("open (null) pci:0000:01:00.0"), std::string::npos) << log;
        for (const auto &s : c.log_has)
            EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
        for (const auto &s : c.log_lacks)
            EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
        EXPECT_EQ(log.find("left-open"), std::string::npos) << log;
        // Every version record handed out was given back.
        EXPECT_EQ(count_of(log, "freeversion"), count_of(log, "version-record"));
    }
}

// One run, four boards, four passes of sampling each.
// Four boards: registers through the DRM command, through the window when
// the command fails, through the window without a DRM node, and a command
// that works for the setup's probe only.
void four_boards(Machine &m)
{
    // 01: RV770 on radeon, registers through the DRM command. The first read
    // is setup's probe, then three passes of 120 with the texture addresser
    // busy (not shown), then the reported pass.
    m.add_pci(amd("0000:01:00.0", 0x9440, bar2_and_5));
    // 02: BONAIRE on amdgpu whose register command fails: window at BAR 5.
    m.add_pci(amd("0000:02:00.0", 0x6640, {{2, 0x300000, 0x40000}, {5, 0x200000, 0x40000}},
                  "amdgpu"));
    // 03: an unknown chip without DRM node: window at BAR 2, older layout.
    m.add_pci(amd("0000:03:00.0", 0xbeef, bar2_and_5, ""));
    // 04: RS780 whose register command works once only (setup's probe).
    m.add_pci(amd("0000:04:00.0", 0x9610, bar2_and_5));
    m.with_drm("node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\nversion 2 36\n"
               "grbm 0x0*1 0x4000*360 0x88990400 0x88990000*59 0x889A0000*30 "
               "0x88980000*29 0x88880000\n"
               "gem 1073741824 268435456 268435456\n"
               "vram_usage 67108864\ngtt_usage 104857600\n"
               "node /dev/dri/card1\nbusid pci:0000:02:00.0\nname amdgpu\nversion 3 40\n"
               "readreg 0\n"
               "node /dev/dri/card3\nbusid pci:0000:04:00.0\nname radeon\nversion 2 50\n"
               "readreg 1\ngrbm 0xffffffff\n"
               "gem 1073741824 536870912 268435456\nvram_usage 134217728\n");
    m.with_dev = true;
    m.write("dev/dri/card0", "");
    m.write("dev/dri/card1", "");
    m.write("dev/dri/card3", "");
    // Bits 31, 27, 23, 19 and 14 at both windows; BAR 2 of board 02 reads idle.
    m.with_devmem(0x400000, {{0x108010, 0x88884000}, {0x208010, 0x88884000}});
}

TEST(RadeonSampler, FourBoardsThroughCommandAndWindow)
{
    REQUIRE_NAMESPACE();
    Machine m;
    four_boards(m);

    Result r = status_run(m, {"-t"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string amdgpu_msgs =
        "amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n"
        "amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"
        "Failed to get VRAM usage, kernel likely too old\n";
    EXPECT_EQ(report_of(r.out),
              "number_device:4 \n" +
                  // 01
                  start + "pci: 0000:01:00.0\n" +
                  blocks(false, {{"gpu", "100.00"}, {"ee", "0.83"}, {"vgt", "75.00"},
                                 {"sx", "99.17"}}) +
                  "vram  25.00% \t(VRAM) 64.00mb,\n"
                  "gtt   9.77% \t(GTT) 100.00mb ,\n" +
                  done +
                  // 02
                  start + "pci: 0000:02:00.0\n" + amdgpu_msgs +
                  blocks(false, {{"gpu", "100.00"}, {"ta", "100.00"}}) + "\n\n" + done +
                  // 03
                  start + "pci: 0000:03:00.0\n" + "Failed to open DRM node, no VRAM support.\n" +
                  unknown +
                  blocks(true, {{"gpu", "100.00"}, {"tc", "100.00"}, {"smx", "100.00"},
                                {"cr", "100.00"}}) +
                  "\n\n" + done +
                  // 04: failed reads count as idle
                  start + "pci: 0000:04:00.0\n" + "Failed to get GTT usage, kernel likely too old\n" +
                  blocks(true) + "vram  25.00% \t(VRAM) 128.00mb,\n" + "\n" + done);

    std::string log = m.file("drm.log");
    EXPECT_EQ(count_of(log, "info /dev/dri/card0 0x24"), 1u + 4 * 120);
    EXPECT_EQ(count_of(log, "info /dev/dri/card0 0x1e"), 1u + 4);
    EXPECT_EQ(count_of(log, "info /dev/dri/card3 0x24"), 1u + 4 * 120);
    EXPECT_EQ(count_of(log, "info /dev/dri/card1 0x24"), 1u);
    // Neither the DRM nodes nor /dev/mem are held after their device is done.
    EXPECT_EQ(log.find("left-open"), std::string::npos) << log;
    // A pause of 1/120 s after every sample of every board.
    const std::string pauses = m.file("pause.log");
    EXPECT_EQ(count_of(pauses, "pause "), 4u * 4 * 120);
    EXPECT_EQ(count_of(pauses, "pause 8333\n"), 4u * 4 * 120);
}

// A board on amdgpu: registers and memory through the driver's info command,
// on the board's render node, which the ordinary user may open; each command
// refused in turn falls back to what the radeon-era path does.
TEST(AmdgpuBoard, RegistersAndMemoryThroughTheDriver)
{
    REQUIRE_NAMESPACE();
    // Read by setup, then three passes not shown, then the reported pass.
    const std::string regs = "grbm 0x0*1 0x4000*360 0x88990400 0x88990000*59 0x889A0000*30 "
                             "0x88980000*29 0x88880000\n";
    const std::string sizes = "vram_gtt 268435456 268435456 1073741824\n";
    const std::string vram = "vram_usage 67108864\n", gtt = "gtt_usage 104857600\n";
    const std::string through_driver =
        blocks(false, {{"gpu", "100.00"}, {"ee", "0.83"}, {"vgt", "75.00"}, {"sx", "99.17"}});
    const std::string through_window = blocks(false, {{"gpu", "100.00"}, {"sx", "100.00"}});
    const std::string vram_line = "vram  25.00% \t(VRAM) 64.00mb,\n";
    const std::string gtt_line = "gtt   9.77% \t(GTT) 100.00mb ,\n";
    const std::string no_size =
        "amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n";
    const std::string no_usage =
        "amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"
        "Failed to get VRAM usage, kernel likely too old\n";
    const std::string render = "amdgpu-query /dev/dri/renderD128 ";
    const std::string primary = "amdgpu-query /dev/dri/card0 ";
    const struct {
        const char *what;
        bool user;        // run by the ordinary user, else by root
        bool render_node; // sysfs shows the board's render node
        std::string answers; // what the device answers, on either node
        int status;
        std::string report; // between the pci line and the closing line
        std::vector<std::pair<std::string, size_t>> log_counts;
    } cases[] = {
        {"every command answers", true, true, regs + sizes + vram + gtt, 0,
         through_driver + vram_line + gtt_line,
         {{render + "0x15", 1 + 4 * 120}, {render + "0x14", 1}, {render + "0x10", 1 + 4},
          {render + "0x11", 1 + 4}, {"open (null)", 0}, {"getmagic", 0}, {"info ", 0}}},
        {"sizes refused", true, true, regs + vram + gtt, 0, no_size + through_driver + "\n\n",
         {{render + "0x15", 1 + 4 * 120}}},
        {"VRAM usage refused", true, true, regs + sizes + gtt, 0,
         no_usage + through_driver + "\n\n", {{render + "0x10", 1 + 4}}},
        {"GTT usage refused", true, true, regs + sizes + vram, 0,
         "Failed to get GTT usage, kernel likely too old\n" + through_driver + vram_line + "\n",
         {}},
        {"no GTT memory in use", true, true, regs + sizes + vram + "gtt_usage 0\n", 0,
         through_driver + vram_line + "gtt   0.00% \t(GTT) 0.00mb ,\n", {}},
        {"register read refused, as root", false, true, "readreg 0\n" + sizes + vram + gtt, 0,
         through_window + vram_line + gtt_line,
         {{render + "0x15", 1},
          {"open (null) pci:0000:01:00.0 ok", 1},
          {primary + "0x15", 1},
          {"info /dev/dri/card0 0x24", 1},
          {primary + "0x10", 1 + 4}}},
        {"every command refused, as root", false, true, "readreg 0\n", 0,
         no_size + no_usage + through_window + "\n\n", {{primary + "0x14", 1}}},
        {"register read refused, as the user", true, true, "readreg 0\n" + sizes + vram + gtt, 1,
         "", {{render + "0x15", 1}, {"open (null) pci:0000:01:00.0 fail", 1}}},
        {"no render node, as root", false, false, regs + sizes + vram + gtt, 0,
         through_driver + vram_line + gtt_line,
         {{primary + "0x15", 1 + 4 * 120}, {"info /dev/dri/card0", 0}, {render, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci(amd("0000:01:00.0", 0x6640, bar5_only, "amdgpu"));
        if (c.render_node) {
            m.write("pci/0000:01:00.0/drm/card0/dev", "226:0\n");
            m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
        }
        const std::string device = "name amdgpu\nversion 3 40\n" + c.answers;
        m.with_drm("node /dev/dri/renderD128\n" + device +
                   "node /dev/dri/card0\nbusid pci:0000:01:00.0\n" + device);
        // The render node is everyone's; the primary node and /dev/mem are
        // root's.
        m.write("dev/dri/renderD128", "", 0666);
        m.write("dev/dri/card0", "", 0600);
        m.with_devmem(0x400000, {{0x208010, 0x80100000}}, 0600);

        Result r = status_run(m, {"-t"}, c.user);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(report_of(r.out),
                      "number_device:1 \n" + start + "pci: 0000:01:00.0\n" + c.report + done);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(report_of(r.out), "number_device:1 \n" + start + "pci: 0000:01:00.0\n");
            EXPECT_EQ(r.err, devmem_msg);
        }
        std::string log = m.file("drm.log");
        for (const auto &[what, n] : c.log_counts)
            EXPECT_EQ(count_of(log, what), n) << what << "\n" << log;
        EXPECT_EQ(log.find("badregister"), std::string::npos) << log;
        EXPECT_EQ(log.find("left-open"), std::string::npos) << log;
        EXPECT_EQ(count_of(log, "freeversion"), count_of(log, "version-record"));
    }
}

// An ordinary user without a usable DRM node cannot reach the registers: the
// run ends there, and later devices are not visited.
TEST(RadeonSetup, OrdinaryUserWithoutRegisterAccessEndsTheRun)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci(amd("0000:01:00.0", 0x6613, bar2_and_5));
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.with_devmem(0x200000, {}, 0600);
    Result r = m.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "/usr/bin/vestra-tarvio", "-t", "-l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report_of(r.out), "number_device:2 \n" + start + "pci: 0000:01:00.0\n");
    EXPECT_EQ(r.err, devmem_msg);
}

// The 20-byte window at 0x8000 fits a BAR of 0x8014 bytes; one of 0x8010
// would be mapped past its end, which counts as a failed mapping. A board
// without the register BAR (an unknown id falls back to BAR 2, and only
// BAR 0 is there) has no window at all: physical 0x8010 holds a busy word
// that must not show as its activity.
TEST(RadeonSetup, RegisterWindowStaysInsideItsBar)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci(amd("0000:01:00.0", 0x6613, {{2, 0x100000, 0x8010}}, ""));
    m.add_pci(amd("0000:02:00.0", 0x6613, {{2, 0x200000, 0x8014}}, ""));
    m.add_pci(amd("0000:03:00.0", 0x7fff, {{0, 0xc0000000, 0x10000000}}, ""));
    m.with_devmem(0x400000,
                  {{0x8010, 0x80000000}, {0x108010, 0x80000000}, {0x208010, 0x80000000}});
    Result r = status_run(m, {"-t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string no_drm = "Failed to open DRM node, no VRAM support.\n";
    EXPECT_EQ(report_of(r.out), "number_device:3 \n" + start + "pci: 0000:01:00.0\nmmap failed\n" +
                                    no_drm + skipped + done + start + "pci: 0000:02:00.0\n" +
                                    no_drm + blocks(false, {{"gpu", "100.00"}}) + "\n\n" + done +
                                    start + "pci: 0000:03:00.0\nCan't get the register area size\n" +
                                    "mmap failed\n" + no_drm + unknown + skipped + done);
    // Only the board with a window samples: a pause of 1/120 s after each of
    // its 480 samples.
    const std::string pauses = m.file("pause.log");
    EXPECT_EQ(count_of(pauses, "pause "), 4u * 120);
    EXPECT_EQ(count_of(pauses, "pause 8333\n"), 4u * 120);
}

} // namespace

// The sampler's figures as data, board by board against the text report of
// the same machine: each block line's percentage, and the memory lines.
TEST(RadeonSampler, FiguresAsData)
{
    REQUIRE_NAMESPACE();
    Machine m;
    four_boards(m);
    Machine::TextAndJson b = status_text_and_json(m);
    EXPECT_EQ(b.json.status, 0);
    ASSERT_TRUE(b.doc.is_object());
    const nlohmann::json &devices = b.doc["status"]["devices"];
    ASSERT_EQ(devices.size(), 4u);
    const std::string report = report_of(b.text.out);
    for (size_t i = 0; i < 4; i++) {
        const nlohmann::json &rd = devices[i]["radeon"];
        SCOPED_TRACE(devices[i]["pci_address"].get<std::string>());
        // This board's part of the text: from its pci line to the next.
        size_t from = report.find("pci: " + devices[i]["pci_address"].get<std::string>());
        ASSERT_NE(from, std::string::npos);
        const std::string part = report.substr(from, report.find(done, from) - from);
        // Block name to the percentage as printed.
        std::map<std::string, std::string> from_json, from_text;
        char line[128];
        for (const auto &kv : rd["busy_percent"].items()) {
            snprintf(line, sizeof line, "%3.2f%%", kv.value().get<double>());
            from_json[kv.key()] = line;
        }
        for (const std::string &l : lines_of(part)) {
            std::istringstream words(l);
            std::string name, value;
            words >> name >> value;
            if (l.find('\t') != std::string::npos && name != "vram" && name != "gtt" &&
                !value.empty() && value.back() == '%')
                from_text[name] = value;
        }
        EXPECT_EQ(from_json, from_text);
        for (const char *mem : {"vram", "gtt"}) {
            if (!rd.contains(mem)) {
                EXPECT_EQ(part.find(std::string(mem) + " "), std::string::npos) << part;
                continue;
            }
            const nlohmann::json &v = rd[mem];
            snprintf(line, sizeof line, "%3.2f%% \t(%s) %.2fmb", v["percent"].get<double>(),
                     std::string(mem) == "vram" ? "VRAM" : "GTT",
                     v["used_bytes"].get<double>() / 1024 / 1024);
            EXPECT_NE(part.find(line), std::string::npos) << line << "\n" << part;
        }
    }
    EXPECT_EQ(devices[0]["radeon"]["vram"],
              nlohmann::json({{"used_bytes", 67108864}, {"total_bytes", 268435456}, {"percent", 25.0}}));
}

// Registers out of reach as data: the status ends with that board, the rest
// of the document is complete, and the run ends with 1 as the text run does.
// The metrics of the same run keep the devices, give no figure of the
// board, and say that the run did not succeed.
TEST(RadeonSetup, UnreachableRegistersAsData)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci(amd("0000:01:00.0", 0x6613, bar2_and_5));
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.with_devmem(0x200000, {}, 0600);
    m.db("1002:6613,Oland,R7 240,AMD,0x0300,ffff:ffff,radeon,vaapi\n");
    // A directory the user may write the metrics in.
    m.write("out/.keep", "");
    fs::permissions(m.root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(m.root / "out", fs::perms::all);
    const fs::path metrics = m.root / "out" / "m.prom";
    Result r = m.run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "/usr/bin/vestra-tarvio", "--json", "-t", "-l", "--prometheus=" + metrics.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, devmem_msg);
    nlohmann::json doc = json_of(r);
    ASSERT_TRUE(doc.is_object());
    const nlohmann::json &devices = doc["status"]["devices"];
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["radeon"]["error"]["what"], "GPU registers");
    EXPECT_EQ(devices[0]["radeon"]["error"]["message"].get<std::string>() + "\n", devmem_msg);
    EXPECT_EQ(doc["database"]["records"].size(), 1u);

    const std::string text = slurp(metrics);
    const std::map<std::string, Family> f = parse_exposition(text);
    EXPECT_EQ(samples_of(f, "vestra_tarvio_device_info").size(), 2u) << text;
    EXPECT_TRUE(samples_of(f, "vestra_tarvio_engine_busy_ratio").empty()) << text;
    EXPECT_EQ(value_of(f, "vestra_tarvio_scrape_success"), 0);
}

namespace {

// The blocks and memory of each board as metrics, beside the document of
// the same run.
void expect_radeon_metrics(const StatusMetrics &s)
{
    const auto &f = s.families;
    for (const nlohmann::json &d : s.doc["status"]["devices"]) {
        SCOPED_TRACE(d["pci_address"].get<std::string>());
        const nlohmann::json &rd = d["radeon"];
        if (rd.contains("error")) {
            EXPECT_TRUE(samples_of(f, "vestra_tarvio_engine_busy_ratio", at(d)).empty());
            continue;
        }
        EXPECT_EQ(samples_of(f, "vestra_tarvio_engine_busy_ratio", at(d)).size(), rd["busy_percent"].size());
        for (const auto &kv : rd["busy_percent"].items())
            EXPECT_EQ(value_of(f, "vestra_tarvio_engine_busy_ratio", at(d, "engine", kv.key().c_str())),
                      kv.value().get<double>() / 100)
                << kv.key();
        for (const char *region : {"vram", "gtt"}) {
            if (!rd.contains(region)) {
                EXPECT_TRUE(samples_of(f, "vestra_tarvio_memory_used_bytes", at(d, "region", region)).empty());
                continue;
            }
            EXPECT_EQ(value_of(f, "vestra_tarvio_memory_used_bytes", at(d, "region", region)),
                      rd[region]["used_bytes"].get<double>());
            EXPECT_EQ(value_of(f, "vestra_tarvio_memory_total_bytes", at(d, "region", region)),
                      rd[region]["total_bytes"].get<double>());
        }
    }
}

TEST(RadeonSampler, FiguresAsMetrics)
{
    REQUIRE_NAMESPACE();
    Machine m;
    four_boards(m);
    const StatusMetrics s = status_metrics(m);
    EXPECT_EQ(s.run.status, 0);
    ASSERT_TRUE(s.doc.is_object());
    ASSERT_EQ(s.doc["status"]["devices"].size(), 4u);
    expect_radeon_metrics(s);
    EXPECT_EQ(value_of(s.families, "vestra_tarvio_engine_busy_ratio",
                       {{"pci_address", "0000:01:00.0"}, {"engine", "gpu"}}),
              1.0);
    EXPECT_EQ(value_of(s.families, "vestra_tarvio_scrape_success"), 1);
    EXPECT_PROMTOOL_ACCEPTS(s.text);
}

// An amdgpu board whose driver answers the monitor's commands and also
// publishes its own figures in sysfs: where both give a figure (the
// graphics pipe, VRAM and GTT) the driver's files count; the other blocks
// come from the monitor.
TEST(AmdgpuBoard, DriverFilesBeforeTheMonitorInMetrics)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci(amd("0000:01:00.0", 0x6640, bar5_only, "amdgpu"));
    m.write("pci/0000:01:00.0/drm/card0/dev", "226:0\n");
    m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
    const std::string device = "name amdgpu\nversion 3 40\n"
                               "grbm 0x0*1 0x4000*360 0x88990400 0x88990000*59 0x889A0000*30 "
                               "0x88980000*29 0x88880000\n"
                               "vram_gtt 268435456 268435456 1073741824\n"
                               "vram_usage 67108864\ngtt_usage 104857600\n";
    m.with_drm("node /dev/dri/renderD128\n" + device + "node /dev/dri/card0\nbusid pci:0000:01:00.0\n" +
               device);
    m.write("dev/dri/renderD128", "", 0666);
    m.write("dev/dri/card0", "", 0600);
    m.with_devmem(0x400000, {{0x208010, 0x80100000}}, 0600);
    m.write("pci/0000:01:00.0/gpu_busy_percent", "42\n");
    m.write("pci/0000:01:00.0/mem_info_vram_used", "1048576\n");
    m.write("pci/0000:01:00.0/mem_info_vram_total", "8573157376\n");

    const StatusMetrics s = status_metrics(m);
    EXPECT_EQ(s.run.status, 0);
    ASSERT_TRUE(s.doc.is_object());
    const nlohmann::json &d = s.doc["status"]["devices"][0];
    ASSERT_TRUE(d.contains("radeon") && d.contains("amdgpu")) << d;
    const auto &f = s.families;
    EXPECT_EQ(value_of(f, "vestra_tarvio_engine_busy_ratio", at(d, "engine", "gpu")), 0.42);
    EXPECT_EQ(value_of(f, "vestra_tarvio_engine_busy_ratio", at(d, "engine", "vgt")),
              d["radeon"]["busy_percent"]["vgt"].get<double>() / 100);
    EXPECT_EQ(value_of(f, "vestra_tarvio_memory_used_bytes", at(d, "region", "vram")), 1048576);
    EXPECT_EQ(value_of(f, "vestra_tarvio_memory_total_bytes", at(d, "region", "vram")), 8573157376.0);
    // GTT only the monitor gives.
    EXPECT_EQ(value_of(f, "vestra_tarvio_memory_used_bytes", at(d, "region", "gtt")),
              d["radeon"]["gtt"]["used_bytes"].get<double>());
    EXPECT_PROMTOOL_ACCEPTS(s.text);
}

} // namespace
