// SPDX-License-Identifier: MIT
// --diagnose on simulated machines: each cause of decoding on the CPU gives
// its finding, with what was seen and the remedy, in the text and the
// document, and the run ends with 2 when a finding is a problem.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

using namespace tarvio_test;

namespace {

// Despite its name this describes two decoding profiles, which is why the cases using it expect
// "H.264, HEVC". The surface line gives a size limit for H264High alone.
const std::string h264 = "profile H264High VLD\nprofile HEVCMain VLD\n"
                         "surface H264High MaxWidth=4096 MaxHeight=2304\n";

// An Intel board on i915 with its render node, the fake VA driver answering
// with desc.
void intel(Machine &m, const std::string &desc, unsigned mode = 0666, int gid = -1)
{
    // The fields are PCI address, vendor (0x8086 is Intel), device, class (0x030000 is a VGA
    // controller) and bound kernel driver. The database rows further down match this board as
    // 8086:5912, so the ids here and there have to change together.
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    // This ties the node to the board: 226 is the Linux major number for DRM devices, and render
    // nodes count their minors from 128. The second-GPU case relies on the same link to tell
    // renderD128 from renderD129.
    m.write("pci/0000:00:02.0/drm/renderD128/dev", "226:128\n");
    Machine::DriNode node{"renderD128", true};
    // The default 0666 lets any user open the node. The group cases pass 0660 and gid 44 instead,
    // so that access depends on belonging to that group.
    node.mode = mode;
    node.gid = gid;
    m.with_dri_nodes({node});
    m.with_va(desc);
}

// A board whose render node the libdrm stand-in names for kernel driver drm
// (libva's choice of drivers follows it), without the fake VA driver.
void named_node(Machine &m, uint16_t vendor, const std::string &driver, const std::string &drm)
{
    // The driver bound on the PCI side and the name libdrm reports are separate arguments because
    // they can differ, as with nvidia and nvidia-drm. The test of hostile names also alters the
    // first while the second stays plain i915.
    m.add_pci({"0000:00:02.0", vendor, 0x1234, 0x030000, driver});
    m.write("pci/0000:00:02.0/drm/renderD128/dev", "226:128\n");
    Machine::DriNode node{"renderD128", true};
    // Open to all users, so a case built on this helper fails or warns for its VA driver and not
    // for permissions.
    node.mode = 0666;
    m.with_dri_nodes({node});
    m.with_drm("node /dev/dri/renderD128\nname " + drm + "\nversion 1 6\n");
}

// Returns the first entry with this id, or nullptr. The pointer leads into the caller's array, so
// that array must be a named object that outlives it. Each entry must have an "id", since
// operator[] on a const nlohmann object is undefined for a missing key.
const nlohmann::json *finding(const nlohmann::json &findings, const std::string &id)
{
    for (const nlohmann::json &f : findings)
        if (f["id"] == id)
            return &f;
    return nullptr;
}

} // namespace

TEST(Diagnose, EachCauseGivesItsFinding)
{
    REQUIRE_NAMESPACE();
    // The rows are aggregate initialisers, so field order matters. The last field has a default,
    // which lets a row with a single finding leave it out.
    const struct Case {
        const char *what;
        std::function<void(Machine &)> setup;
        // Needed where the node's group decides the outcome: root passes file mode checks, so a
        // 0660 node has to be tried by an ordinary user.
        bool as_user;
        const char *id; // the finding that is not ok, "" for none
        // "problem" also means exit status 2, while "warning" and the empty string mean 0.
        const char *level;
        // A subset of the finding's facts: keys the tool reports beyond these do not fail the
        // case. Each pair is looked up in the document and, as "key value", in the text.
        std::vector<std::pair<std::string, std::string>> seen;
        const char *remedy; // a part of it
        // Has to follow the "Hardware decoding:" heading directly, so with several devices it is
        // the line of the first one listed.
        const char *verdict; // the device's verdict line in the text
        const char *also = ""; // a second finding that is not ok, of the same cause
    } cases[] = {
        {"a board that decodes", [](Machine &m) { intel(m, h264); }, false, "", "", {}, "",
         "  0000:00:02.0 (i915): VA-API decodes H.264, HEVC\n"},
        {"no kernel driver",
         [](Machine &m) { m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, ""}); }, false,
         "kernel-driver", "problem", {{"driver", "none"}}, "firmware-misc-nonfree",
         "  0000:00:02.0 (no driver): none\n"},
        {"a framebuffer driver only",
         [](Machine &m) {
             // 0x1002 is AMD's vendor id, hence the AMD drivers under "needs". A driver is bound
             // here, so "none" would be the wrong answer, yet it is one that cannot decode.
             m.add_pci({"0000:00:02.0", 0x1002, 0x6640, 0x030000, "simple-framebuffer"});
         },
         false, "kernel-driver", "problem",
         {{"driver", "simple-framebuffer"}, {"needs", "amdgpu (radeon for boards older than GCN)"}},
         "dmesg", "  0000:00:02.0 (simple-framebuffer): none\n"},
        {"no render node",
         [](Machine &m) {
             // The same board as in intel() with a working VA driver, but without the
             // drm/renderD128 entry and the node, so the missing node is the one cause left.
             m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
             m.with_va(h264);
         },
         false, "render-node", "problem", {{"render_node", "none"}}, "/sys/bus/pci/devices/0000:00:02.0/drm",
         "  0000:00:02.0 (i915): none\n"},
        {"a render node of a group the user is not in",
         [](Machine &m) { intel(m, h264, 0660, 44); }, true, "render-node", "problem",
         {{"path", "/dev/dri/renderD128"},
          {"owner", "root"},
          {"group", "video"},
          {"mode", "0660"},
          {"user", "nobody"},
          {"in_group_now", "no"},
          {"in_group_at_login", "no"}},
         "sudo usermod -aG video nobody, then log out and in again",
         "  0000:00:02.0 (i915): none\n"},
        {"a VA driver without decoding profiles",
         [](Machine &m) { intel(m, "profile H264High EncSlice\n"); }, false, "decoding",
         "problem", {{"answer", "no decoding profile"}}, "intel-media-va-driver",
         "  0000:00:02.0 (i915): none\n"},
        {"no VA driver installed for the device",
         [](Machine &m) {
             named_node(m, 0x8086, "i915", "i915");
             // A directory that does not exist keeps VA drivers installed on the test host from
             // being found, which would change the result.
             m.env.push_back("LIBVA_DRIVERS_PATH=/nonexistent");
         },
         false, "va-driver", "problem",
         {{"candidates", "iHD, i965"}, {"search_path", "/nonexistent"}, {"iHD", "missing"}},
         "sudo apt install intel-media-va-driver", "  0000:00:02.0 (i915): none\n"},
        {"LIBVA_DRIVER_NAME names a driver that is not installed",
         [](Machine &m) {
             // The search path is the real directory of the fake driver, so what fails is the name
             // iHDx and not the path.
             named_node(m, 0x8086, "i915", "i915");
             m.env.push_back("LIBVA_DRIVER_NAME=iHDx");
             m.env.push_back(std::string("LIBVA_DRIVERS_PATH=") + FAKE_VA_DIR);
         },
         false, "va-driver", "problem", {{"LIBVA_DRIVER_NAME", "iHDx (missing)"}},
         "unset LIBVA_DRIVER_NAME", "  0000:00:02.0 (i915): none\n"},
        {"LIBVA_DRIVER_NAME names another vendor's driver",
         [](Machine &m) {
             named_node(m, 0x1002, "amdgpu", "amdgpu");
             // with_va() selects its driver through LIBVA_DRIVER_NAME, seen below as "fake", while
             // the node's kernel driver leads to radeonsi. The forced driver still decodes, so
             // this is a warning and the run ends with 0.
             m.with_va(h264);
         },
         false, "va-driver", "warning", {{"candidates", "radeonsi"}, {"LIBVA_DRIVER_NAME", "fake"}},
         "unset LIBVA_DRIVER_NAME", "  0000:00:02.0 (amdgpu): VA-API decodes H.264, HEVC\n"},
        {"a second GPU that decodes more than the default one",
         [](Machine &m) {
             // The lower node, renderD128, belongs to the board at 01:00.0 and is the default. It
             // decodes one codec where the board at 02:00.0 decodes three, so the remedy points
             // mpv at renderD129.
             m.add_pci({"0000:01:00.0", 0x1002, 0x6640, 0x030000, "amdgpu"});
             m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
             m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
             m.write("pci/0000:02:00.0/drm/renderD129/dev", "226:129\n");
             Machine::DriNode a{"renderD128", true}, b{"renderD129", true};
             a.mode = b.mode = 0666;
             m.with_dri_nodes({a, b});
             // A "node" line limits the profiles after it to that node, so one description can
             // answer differently for each board.
             m.with_va("node /dev/dri/renderD128\nprofile H264High VLD\n"
                       "node /dev/dri/renderD129\nprofile H264High VLD\nprofile HEVCMain VLD\n"
                       "profile AV1Profile0 VLD\n");
         },
         false, "default-device", "warning",
         {{"default_node", "/dev/dri/renderD128"},
          {"default_device", "0000:01:00.0"},
          {"default_decodes", "H.264"},
          {"0000:02:00.0", "/dev/dri/renderD129: H.264, HEVC, AV1"}},
         "mpv --vaapi-device=/dev/dri/renderD129", "  0000:01:00.0 (amdgpu): VA-API decodes H.264\n"},
        {"a Wayland session without an X display",
         [](Machine &m) {
             intel(m, h264);
             // DISPLAY stays unset. VA-API still decodes on this machine, so the lack of an X
             // display costs only VDPAU and is a warning.
             m.env.push_back("WAYLAND_DISPLAY=wayland-0");
         },
         false, "vdpau", "warning", {{"DISPLAY", "unset"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         "Xwayland", "  0000:00:02.0 (i915): VA-API decodes H.264, HEVC\n"},
        {"VDPAU_DRIVER names a module that is not installed",
         [](Machine &m) {
             intel(m, h264);
             // The module path in the finding is built from both variables: the directory
             // /nonexistent and the name nvidiax give /nonexistent/libvdpau_nvidiax.so.1.
             m.env.push_back("VDPAU_DRIVER=nvidiax");
             m.env.push_back("VDPAU_DRIVER_PATH=/nonexistent");
         },
         false, "vdpau", "warning",
         {{"VDPAU_DRIVER", "nvidiax"}, {"module", "/nonexistent/libvdpau_nvidiax.so.1 (missing)"}},
         "unset VDPAU_DRIVER", "  0000:00:02.0 (i915): VA-API decodes H.264, HEVC\n"},
        {"the proprietary NVIDIA driver without its VA driver",
         [](Machine &m) {
             named_node(m, 0x10de, "nvidia", "nvidia-drm");
             m.env.push_back("LIBVA_DRIVERS_PATH=/nonexistent");
         },
         false, "va-driver", "problem", {{"candidates", "nvidia"}, {"nvidia", "missing"}},
         "sudo apt install nvidia-vaapi-driver", "  0000:00:02.0 (nvidia): none\n"},
        {"the NVIDIA VA driver without what it needs",
         [](Machine &m) {
             named_node(m, 0x10de, "nvidia", "nvidia-drm");
             // The fake answers as the NVIDIA VA driver and fails to start,
             // as that driver does without modeset or CUDA.
             std::filesystem::create_directories(m.root / "nvdrv");
             // libva loads <name>_drv_video.so, so a link with this name makes the fake load as
             // the driver "nvidia". The directory must exist first, as create_symlink throws
             // otherwise.
             std::filesystem::create_symlink(std::string(FAKE_VA_DIR) + "/fake_drv_video.so",
                                             m.root / "nvdrv/nvidia_drv_video.so");
             // Written by hand instead of through with_va(), which would force the driver name
             // "fake" and so bypass the choice of nvidia that this case needs.
             m.write("va.desc", "fail Initialize 1\n");
             m.write("sysmodule/nvidia_drm/parameters/modeset", "N\n");
             // Mounted over /sys/module so that modeset reads as N whatever the host has loaded.
             // Binds are written as source:target.
             m.binds.push_back((m.root / "sysmodule").string() + ":/sys/module");
             m.env.push_back("LIBVA_DRIVERS_PATH=" + (m.root / "nvdrv").string());
             m.env.push_back("FAKE_VA_DESC=" + (m.root / "va.desc").string());
         },
         false, "nvidia-va", "problem",
         {{"NVD_BACKEND", "unset"},
          {"nvidia_drm.modeset", "N"},
          {"libcuda.so.1", "missing"},
          {"libnvcuvid.so.1", "missing"}},
         "sudo apt install libcuda1, libnvcuvid1 (non-free, the version of the nvidia driver); "
         "echo 'options nvidia-drm modeset=1'",
         "  0000:00:02.0 (nvidia): none\n", "va-driver"},
        {"a generation that decodes more than the driver offers",
         [](Machine &m) {
             intel(m, h264);
             // The row names the chip but no codecs, so the expectation of VP9 comes from what the
             // tool knows of the generation. The fake driver offers H.264 and HEVC, which leaves
             // VP9 missing.
             m.db("8086:5912,Kaby Lake,HD Graphics 630,Intel Corporation,0x0300,ffff:ffff,i915,"
                  "vaapi\n");
         },
         false, "expected-codec", "warning",
         {{"chip", "Kaby Lake"}, {"decodes", "H.264, HEVC"}, {"missing", "VP9"}},
         "intel-media-va-driver", "  0000:00:02.0 (i915): VA-API decodes H.264, HEVC\n"},
        {"a user added to the node's group since logging in",
         [](Machine &m) {
             intel(m, h264, 0660, 44);
             // Puts nobody into video (44) in the file only. The running process keeps the groups
             // it started with, hence "no" for now and "yes" for a login, where the earlier group
             // case has "no" for both.
             m.write("etc-group", "root:x:0:\nvideo:x:44:nobody\nnogroup:x:65534:\n");
             m.binds.push_back((m.root / "etc-group").string() + ":/etc/group");
         },
         true, "render-node", "problem", {{"in_group_now", "no"}, {"in_group_at_login", "yes"}},
         "after this session started: log out and in again", "  0000:00:02.0 (i915): none\n"},
        {"inside a Snap",
         [](Machine &m) {
             intel(m, h264);
             m.env.push_back("SNAP=/snap/player/7");
             m.env.push_back("SNAP_NAME=player");
         },
         false, "sandbox", "warning", {{"sandbox", "Snap"}, {"snap", "player"}},
         "snap connections", "  0000:00:02.0 (i915): VA-API decodes H.264, HEVC\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, so files, binds and environment entries of one do not reach
        // the next.
        Machine m;
        // Only a case that lays its own database has one: an installed one
        // would add what it knows of the fixture devices.
        m.no_db();
        // Must come after no_db(), so that a database laid by the case is the one in force.
        c.setup(m);
        Result text, json;
        if (c.as_user) {
            text = m.as_user({"--diagnose"});
            json = m.as_user({"--diagnose", "--json"});
        } else {
            Machine::TextAndJson b = m.text_and_json({"--diagnose"});
            text = b.text;
            json = b.json;
        }
        // Only a problem changes the exit status; a warning ends with 0 just as a clean result
        // does.
        const bool problem = std::string(c.level) == "problem";
        EXPECT_EQ(text.status, problem ? 2 : 0) << text.err;
        EXPECT_EQ(json.status, text.status);
        EXPECT_NE(text.out.find("Hardware decoding:\n" + std::string(c.verdict)), std::string::npos)
            << text.out;
        nlohmann::json doc = json_of(json);
        // A failed ASSERT leaves the whole test, later cases included. It has to stop here because
        // the const lookups below need the key to exist.
        ASSERT_TRUE(doc.contains("diagnosis")) << json.out;
        const nlohmann::json &d = doc["diagnosis"];
        EXPECT_EQ(d["verdict"], *c.level ? c.level : "ok") << d;
        std::vector<std::string> not_ok;
        // Findings about the machine and about each device are pooled, since a case does not say
        // which of the two lists its finding belongs to.
        const nlohmann::json all = d["machine"]["findings"];
        std::vector<nlohmann::json> findings(all.begin(), all.end());
        for (const nlohmann::json &dev : d["devices"])
            for (const nlohmann::json &f : dev["findings"])
                findings.push_back(f);
        for (const nlohmann::json &f : findings)
            if (f["level"] != "ok")
                not_ok.push_back(f["id"]);
        // The healthy board has no finding to look up, so it only has to show no complaint and no
        // remedy, and the remaining checks are skipped.
        if (!*c.id) {
            EXPECT_TRUE(not_ok.empty()) << d;
            EXPECT_EQ(text.out.find("remedy:"), std::string::npos) << text.out;
            continue;
        }
        // The comparison is exact: an extra or repeated finding fails as well as a missing one.
        // Both sides are sorted because report order does not matter, as with "nvidia-va" and
        // "va-driver".
        std::vector<std::string> want{c.id};
        if (*c.also)
            want.push_back(c.also);
        std::sort(want.begin(), want.end());
        std::sort(not_ok.begin(), not_ok.end());
        EXPECT_EQ(not_ok, want) << d;
        // A named JSON array, because finding() returns a pointer into its argument. Passing the
        // vector directly would convert it to a temporary and leave f dangling.
        const nlohmann::json listed(findings);
        const nlohmann::json *f = finding(listed, c.id);
        ASSERT_NE(f, nullptr) << d;
        EXPECT_EQ((*f)["level"], c.level);
        for (const auto &kv : c.seen)
            EXPECT_EQ((*f)["seen"][kv.first], kv.second) << *f;
        EXPECT_NE((*f)["remedy"].get<std::string>().find(c.remedy), std::string::npos) << *f;
        // The text tells the same finding and its remedy.
        EXPECT_NE(text.out.find(std::string(c.level) + " " + c.id + " "), std::string::npos)
            << text.out;
        // The case holds only part of the remedy, so the full sentence is taken from the document
        // and must stand unbroken on one line of the text.
        EXPECT_NE(text.out.find("  remedy: " + (*f)["remedy"].get<std::string>() + "\n"),
                  std::string::npos)
            << text.out;
        for (const auto &kv : c.seen)
            EXPECT_NE(text.out.find(kv.first + " " + kv.second), std::string::npos) << text.out;
    }
}

// Without --diagnose nothing of it shows: the text and the document stay as
// they were.
TEST(Diagnose, OnlyWhenAskedFor)
{
    REQUIRE_NAMESPACE();
    Machine m;
    // The driverless board that --diagnose calls a problem and ends with 2. Without the option the
    // same machine must end with 0, so the diagnosis cannot leak into the status.
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, ""});
    Machine::TextAndJson b = m.text_and_json({});
    EXPECT_EQ(b.text.status, 0);
    EXPECT_EQ(b.text.out.find("Hardware decoding:"), std::string::npos) << b.text.out;
    EXPECT_FALSE(b.doc.contains("diagnosis"));
}

// VDPAU on an X display: a server that lets the user in gives a device and
// names the module that answered; one that refuses, or lets the user in and
// then stops answering, is a warning where no device decodes through VA-API,
// and the run goes on past the latter after the limit.
TEST(Diagnose, VdpauOnTheXDisplay)
{
    REQUIRE_NAMESPACE();
    using Kind = XServer::Kind;
    const struct {
        const char *what;
        Kind kind;
        bool va; // an Intel board that decodes through VA-API
        const char *level;
        std::vector<std::pair<std::string, std::string>> seen;
        const char *remedy; // part of the remedy of a warning
    } cases[] = {
        {"a server that lets the user in", Kind::xvfb, true, "ok",
         {{"x_server", "lets this user in"}, {"device", "created"}, {"module", "libvdpau_fake.so.1"}},
         ""},
        {"a server that refuses, nothing decoding", Kind::refusing, false, "warning",
         {{"x_server", "refuses or does not answer"}}, "xauth list"},
        {"a server that stops answering, nothing decoding", Kind::stalling, false, "warning",
         {{"x_server", "does not answer in time"}}, "not stopped or stuck"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the server, whose log lies under its root. Locals are destroyed in
        // reverse order, so the server goes before the machine.
        Machine m;
        XServer x(c.kind, (m.root / "xserver.log").string());
        REQUIRE_X(x);
        m.with_x(x);
        if (c.va)
            intel(m, h264);
        else
            m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
        // Every case gets the same working VDPAU module, so differences in the VDPAU finding come
        // from the server and from whether a board decodes through VA-API.
        m.with_vdpau("decoder 7 41 8160 4096 2304\n");
        // A steady clock, so an adjustment of the system time cannot distort the measured run.
        const auto start = std::chrono::steady_clock::now();
        Result r = m.tool({"--diagnose", "--json"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        nlohmann::json doc = json_of(r);
        ASSERT_TRUE(doc.contains("diagnosis")) << r.out << r.err;
        // The VDPAU finding belongs to the machine and not to a device, so only that list is
        // searched.
        const nlohmann::json *f = finding(doc["diagnosis"]["machine"]["findings"], "vdpau");
        ASSERT_NE(f, nullptr) << doc["diagnosis"];
        EXPECT_EQ((*f)["level"], c.level) << *f;
        for (const auto &kv : c.seen)
            EXPECT_EQ((*f)["seen"][kv.first], kv.second) << *f;
        if (std::string(c.level) != "ok") {
            EXPECT_NE((*f)["remedy"].get<std::string>().find(c.remedy), std::string::npos) << *f;
        }
    }
}

// Names the host's files choose (the database's chip name, a driver's name)
// reach the text with each control byte, C1 control (raw or encoded), bidi
// override and invalid byte replaced by '?'.
TEST(Diagnose, NamesFromFilesReachTheTextAsPrintableText)
{
    REQUIRE_NAMESPACE();
    // The literal is split after \x9b and \xae because a hex escape takes every hex digit that
    // follows, and "31" and "caf" would be swallowed.
    const std::string hostile = "\x1b[2J\xc2\x9b" "31m\x9b\xe2\x80\xae" "caf\xc3\xa9\xff";
    // One '?' for each bad sequence, not each byte: ESC, the encoded C1 control c2 9b, the raw 9b,
    // the three-byte override e2 80 ae and the stray ff give five. The valid é (c3 a9) and the
    // harmless rest "[2J" and "31m" stay.
    const std::string shown = "?[2J?31m??caf\xc3\xa9?";
    const struct {
        const char *what;
        void (*setup)(Machine &m, const std::string &hostile);
        std::string shows;
    } cases[] = {
        {"the database's chip name",
         [](Machine &m, const std::string &h) {
             intel(m, h264);
             // The hostile name contains no comma or newline, so it stays within its field of the
             // row. The missing VP9 is what makes the tool print the chip name.
             m.db("8086:5912,Kaby Lake" + h + ",HD Graphics 630,Intel,0x0300,ffff:ffff,i915,vaapi\n");
         },
         "  seen: chip Kaby Lake" + shown + ", decodes H.264, HEVC, missing VP9\n"},
        {"the kernel driver's name",
         [](Machine &m, const std::string &h) { named_node(m, 0x8086, "i915" + h, "i915"); },
         "  0000:00:02.0 (i915" + shown + "): "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.no_db();
        c.setup(m, hostile);
        const Result r = m.tool({"--diagnose"});
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        // Searches the whole output and not just the expected line, so a raw copy of the name
        // printed anywhere else fails too.
        for (const char *raw : {"\x1b", "\x9b", "\xc2\x9b", "\xe2\x80\xae", "\xff"})
            EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
}
