// SPDX-License-Identifier: MIT
// The installed libtarvio.so as client programs use it, on simulated
// machines: fixture PCI devices and databases, a fake dmidecode, and the fake
// VA-API and VDPAU drivers behind the real libva and libvdpau under Xvfb.

#include <sys/stat.h>
#include <va/va.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "harness.h"

using namespace tarvio_test;

namespace {

const std::string libpath = installed_library;
const char *const row = ",chip,device,vendor,0x03,ffff:ffff,driver,";

// A machine for the decoder library: its own database (the local file the
// library reads first), a dmidecode that logs its runs and prints the file
// "product", and both fake drivers selected.
struct DecMachine : Machine {
    DecMachine()
    {
        db("# test database\n");
        with_dmidecode("echo \"$*\" >> " + (root / "dmidecode.log").string() + "\ncat " +
                       (root / "product").string() + " 2>/dev/null\n");
        // A session always has a runtime directory; here it holds no compositor.
        with_runtime_dir();
        with_vdpau("");
        with_va("");
        env = {"LIBVA_MESSAGING_LEVEL=1"};
    }
    int lines(const std::string &name) const { return (int)count_of(file(name), "\n"); }
};

// An NVIDIA board under x whose record chooses VDPAU.
void nvidia_vdpau(DecMachine &m, const XServer &x, uint32_t cls = 0x030000)
{
    m.with_x(x);
    m.db("10de:1c82" + std::string(row) + "vdpau\n");
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, cls, "nvidia"});
}

// The client's output without its descriptor counts, which it checks itself.
std::string body(const Result &r)
{
    std::string out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("@@ fds-", 0) != 0)
            out += line + "\n";
    return out;
}

// Exit 0, no sanitizer report, and as many descriptors after unloading as
// before loading.
void expect_clean(const Result &r)
{
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    auto count = [&](const std::string &tag) {
        size_t at = r.out.find("@@ " + tag + " ");
        return at == std::string::npos ? -1 : atoi(r.out.c_str() + at + tag.size() + 4);
    };
    ASSERT_GT(count("fds-before"), 0) << r.out;
    EXPECT_EQ(count("fds-before"), count("fds-after")) << "descriptors left open: " << r.out;
}

std::string zero_answer(int family)
{
    return "@@ q " + std::to_string(family) +
           " -> 0 func=0 sup=0 w=0 h=0 lvl=0 mb=0 zero=1 guard=ok info=[]\n";
}

std::string answer(int family, unsigned n, unsigned func, unsigned w, unsigned h, unsigned lvl,
                   unsigned mb, const std::string &info, int sup = 1)
{
    std::ostringstream s;
    s << "@@ q " << family << " -> " << n << " func=" << func << " sup=" << sup << " w=" << w
      << " h=" << h << " lvl=" << lvl << " mb=" << mb << " zero=0 guard=ok info=[" << info << "]\n";
    return s.str();
}

const std::string magic = "MAGIC_DECODER_PROBE \n";
const std::string x11_line = "vestra-tarvio: g_display_name: 'x11'\n";

} // namespace

TEST(DecoderChoice, VendorFallbackPicksTheProbes)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    struct Case {
        uint16_t vendor;
        bool vaapi, vdpau;
    };
    const Case cases[] = {
        {0x1002, true, true}, {0x10de, false, true}, {0x0731, true, false},
        {0x8086, true, false}, {0x1ec8, true, false}, {0x1234, false, false},
    };
    for (const Case &c : cases) {
        DecMachine m;
        m.with_x(x);
        m.add_pci({"0000:01:00.0", c.vendor, 0x0001, 0x030000, "drv"});
        Result r = m.client({"q", "4", "flags"});
        SCOPED_TRACE(std::to_string(c.vendor));
        expect_clean(r);
        bool any = c.vaapi || c.vdpau;
        EXPECT_EQ(body(r), std::string(c.vaapi ? x11_line : "") + (any ? magic : "") +
                               zero_answer(4) + "@@ flags vaapi=" + std::to_string(c.vaapi) +
                               " vdpau=" + std::to_string(c.vdpau) + "\n");
        EXPECT_EQ(m.file("va.log").find("Initialize") != std::string::npos, c.vaapi);
        EXPECT_EQ(m.file("vdpau.log"), c.vdpau ? "create\ndestroy\n" : "");
        // Only a machine left without a choice asks for the product name.
        EXPECT_EQ(m.file("dmidecode.log"), any ? "" : "-s system-product-name\n");
    }
}

TEST(DecoderChoice, DatabaseTextNamesTheInterfaces)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // Vendor 1234 has no fallback, so only the database text decides.
    struct Case {
        std::string rows;
        std::string printed; // the identification line, empty: none
        bool vaapi, vdpau;
    };
    const Case cases[] = {
        {"1234:0001" + std::string(row) + "VAAPI\n", "vid:pid 1234:0001, csv_search : vaapi\n\n",
         true, false},
        {"1234:0001" + std::string(row) + "Vdpau 1.0\n",
         "vid:pid 1234:0001, csv_search : vdpau 1.0\n\n", false, true},
        {"1234:0001" + std::string(row) + "\"VaApi/VDPAU\"\n",
         "vid:pid 1234:0001, csv_search : vaapi/vdpau\n\n", true, true},
        {"1234:0001" + std::string(row) + "va-api vd pau\n",
         "vid:pid 1234:0001, csv_search : va-api vd pau\n\n", false, false},
        // The vendor's wildcard row, when the device has none.
        {"1234:ffff" + std::string(row) + "vdpau\n", "vid:pid 1234:ffff, csv_search : vdpau\n\n",
         false, true},
        {"1234:ffff" + std::string(row) + "vdpau\n" + "1234:0001" + row + "vaapi\n",
         "vid:pid 1234:0001, csv_search : vaapi\n\n", true, false},
        {"1234:0002" + std::string(row) + "vdpau\n", "", false, false},
    };
    for (const Case &c : cases) {
        DecMachine m;
        m.with_x(x);
        m.db(c.rows);
        m.add_pci({"0000:01:00.0", 0x1234, 0x0001, 0x030000, "drv"});
        Result r = m.client({"q", "1", "flags"});
        SCOPED_TRACE(c.rows);
        expect_clean(r);
        bool any = c.vaapi || c.vdpau;
        EXPECT_EQ(body(r), c.printed + (c.vaapi ? x11_line : "") + (any ? magic : "") +
                               zero_answer(1) + "@@ flags vaapi=" + std::to_string(c.vaapi) +
                               " vdpau=" + std::to_string(c.vdpau) + "\n");
    }
}

TEST(DecoderChoice, SystemDatabaseWhenNoLocalOne)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.hide_usr("share/vestra-tarvio/tarviolib.csv");
    m.write("usr/share/vestra-tarvio/tarviolib.csv", "1234:0001" + std::string(row) + "vdpau\n");
    fs::remove(m.root / "work/config/tarviolib.csv");
    m.add_pci({"0000:01:00.0", 0x1234, 0x0001, 0x030000, "drv"});
    Result r = m.client({"q", "1"});
    expect_clean(r);
    EXPECT_EQ(body(r), "open system csv  \nvid:pid 1234:0001, csv_search : vdpau\n\n" + magic +
                           zero_answer(1));
}

// A local database that is a device, a FIFO without a writer or a directory
// is passed over like a missing file: the system file answers, promptly.
TEST(DecoderChoice, LocalDatabaseThatIsNoFileCountsAsMissing)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    for (const char *kind : {"/dev/zero", "fifo", "directory"}) {
        SCOPED_TRACE(kind);
        DecMachine m;
        m.with_x(x);
        m.write("usr/share/vestra-tarvio/tarviolib.csv", "1234:0001" + std::string(row) + "vdpau\n");
        m.special("work/config/tarviolib.csv", kind);
        m.add_pci({"0000:01:00.0", 0x1234, 0x0001, 0x030000, "drv"});
        Result r = m.client({"q", "1"}, DECODER_CLIENT, libpath, 20);
        expect_clean(r);
        EXPECT_EQ(body(r), "open system csv  \nvid:pid 1234:0001, csv_search : vdpau\n\n" + magic +
                               zero_answer(1));
    }
}

TEST(DecoderChoice, DeviceWithoutDriverIsPassedOver)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    // Its record would choose VA-API, but a device without a kernel driver
    // is not looked up; the machine then counts as undecided.
    m.db("10de:1c82" + std::string(row) + "vaapi\n");
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, ""});
    Result r = m.client({"q", "4", "flags"});
    expect_clean(r);
    EXPECT_EQ(body(r), "miss  kernel driver name  \n" + zero_answer(4) +
                           "@@ flags vaapi=0 vdpau=0\n");
    EXPECT_EQ(m.lines("dmidecode.log"), 1);
}

TEST(DecoderShortCuts, ZhaoxinAnswersEveryFamilyWithoutProbing)
{
    REQUIRE_NAMESPACE();
    for (bool with_record : {false, true}) {
        DecMachine m;
        if (with_record)
            m.db("1d17:3a03" + std::string(row) + "vaapi\n");
        m.add_pci({"0000:01:00.0", 0x1d17, 0x3a03, 0x030000, "zx"});
        Result r = m.client({"q", "0", "q", "4", "q", "9"});
        SCOPED_TRACE(with_record);
        expect_clean(r);
        std::string ident = with_record ? "vid:pid 1d17:3a03, csv_search : vaapi\n\n" : "";
        std::string want;
        for (int f : {0, 4, 9})
            want += ident + "Zhaoxin GPU  support forever \n" + answer(f, 7447, 0, 4096, 4096, 0, 0, "", 0);
        EXPECT_EQ(body(r), want);
        EXPECT_EQ(m.file("vdpau.log") + m.file("va.log"), "");
    }
}

TEST(DecoderShortCuts, HiSiliconByProductName)
{
    REQUIRE_NAMESPACE();
    struct Case {
        std::string product;
        bool hisi;
    };
    const std::string long_line = std::string(100, 'a') + "KLVV" + std::string(100, 'b') + "\n";
    const Case cases[] = {
        {"KLVV-W5821\n", true},
        {"Standard PC (Q35 + ICH9, 2009)\n", false},
        {"klvv\n", false},            // case-sensitive
        {long_line, true},           // found in the second piece, all pieces echoed
        {"", false},
    };
    // The firmware's product name as sysfs shows it to every user, and
    // dmidecode's answer on a kernel without that file.
    for (bool sysfs : {true, false}) {
        for (const Case &c : cases) {
            DecMachine m;
            m.write(sysfs ? "dmi/product_name" : "product", c.product);
            Result r = m.client({"q", "2"});
            SCOPED_TRACE(c.product + (sysfs ? " from sysfs" : " from dmidecode"));
            expect_clean(r);
            EXPECT_EQ(body(r), c.product + (c.hisi ? "HISI_DRM_GPU  support forever \n" +
                                                         answer(2, 4884, 0, 8192, 8192, 0, 0, "", 0)
                                                   : zero_answer(2)));
            EXPECT_EQ(m.file("dmidecode.log"), sysfs ? "" : "-s system-product-name\n");
        }
    }
}

TEST(DecoderShortCuts, NoDmidecodeMeansNoHiSilicon)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    m.path_env = "/nonexistent";
    Result r = m.client({"q", "2"});
    expect_clean(r);
    EXPECT_EQ(body(r), zero_answer(2));
}

namespace {

// VA-API: H.264 main and high; VDPAU: H.264 main only.
void overwrite_machine(DecMachine &m, const XServer &x, const std::string &vdpau_extra)
{
    m.with_x(x);
    m.add_pci({"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"});
    m.with_va("profile H264Main VLD\n"
              "profile H264High VLD\n"
              "surface H264Main MaxWidth=1920 MaxHeight=1080\n"
              "surface H264High MaxWidth=2048 MaxHeight=1152\n");
    m.with_vdpau("decoder 7 41 8160 4096 2304\n" + vdpau_extra);
}

} // namespace

TEST(DecoderProbes, VdpauResultsReplaceVaapiResults)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    overwrite_machine(m, x, "");
    Result r = m.client({"q", "4"});
    expect_clean(r);
    EXPECT_EQ(body(r), x11_line + magic + answer(4, 1, 4, 4096, 2304, 41, 8160, ": H264_MAIN,"));
    EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
    EXPECT_NE(m.file("va.log").find("Terminate"), std::string::npos);
}

TEST(DecoderProbes, VaapiResultsStandWhenVdpauCannotStart)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    struct Case {
        std::string vdpau;
        std::string log; // the device is destroyed whenever it was created
    };
    const Case cases[] = {
        {"fail_create\n", ""},
        {"unfetchable GetErrorString\n", "create\ndestroy\n"},
        {"unfetchable DeviceDestroy\n", "create\n"},
        {"unfetchable DecoderQueryCapabilities\n", "create\ndestroy\n"},
        {"unfetchable PresentationQueueTargetCreateX11\n", "create\ndestroy\n"},
    };
    for (const Case &c : cases) {
        DecMachine m;
        overwrite_machine(m, x, c.vdpau);
        Result r = m.client({"q", "4"});
        SCOPED_TRACE(c.vdpau);
        expect_clean(r);
        EXPECT_EQ(body(r), x11_line + magic +
                               answer(4, 2, 5, 2048, 1152, 0, 0, ": H264_MAIN,H264_HIGH,"));
        EXPECT_EQ(m.file("vdpau.log"), c.log);
    }
}

TEST(DecoderProbes, VaapiProbeResultsAndMessages)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    auto error_line = [](const std::string &call, int st) {
        return call + " failed with error code " + std::to_string(st) + " (" + vaErrorStr(st) +
               "),exit\n";
    };
    const std::string h264 = answer(4, 1, 4, 1920, 1080, 0, 0, ": H264_MAIN,");
    const std::string mpeg2 = answer(2, 1, 2, 720, 576, 0, 0, ": MPEG2_MAIN,");
    const std::string h264_mpeg2 = "profile H264Main VLD\nprofile MPEG2Main VLD\n"
                                   "surface H264Main MaxWidth=1920 MaxHeight=1080\n"
                                   "surface MPEG2Main MaxWidth=720 MaxHeight=576\n";
    struct Case {
        const char *what;
        std::string desc;
        std::string printed; // on standard output before the probe marker
        std::string err;     // the error line, if any
        std::string answers; // for H264, MPEG2, HEVC
        int configs = -1;    // configurations the probe makes; -1: not counted
    };
    const Case cases[] = {
        {"both decodable", h264_mpeg2, "", "", h264 + mpeg2 + zero_answer(8)},
        {"initialisation fails", h264_mpeg2 + "fail Initialize 1\n", "",
         error_line("vaInitialize", 1), zero_answer(4) + zero_answer(2) + zero_answer(8)},
        {"profile list fails", h264_mpeg2 + "fail QueryConfigProfiles 2\n", "",
         error_line("vaQueryConfigProfiles", 2), zero_answer(4) + zero_answer(2) + zero_answer(8)},
        // Profiles probed before a failure keep their results.
        {"entrypoints fail", h264_mpeg2 + "fail QueryConfigEntrypoints 1 MPEG2Main\n", "",
         error_line("vaQueryConfigEntrypoints", 1), h264 + zero_answer(2) + zero_answer(8)},
        {"unsupported profile is passed over",
         h264_mpeg2 + "fail QueryConfigEntrypoints 12 H264Main\n", "", "",
         zero_answer(4) + mpeg2 + zero_answer(8)},
        // No decoding entrypoint ahead of a decodable profile ends the probe.
        {"encode-only profile first",
         "profile H264Main EncSlice\nprofile MPEG2Main VLD\nsurface MPEG2Main MaxWidth=720\n", "",
         error_line("vaCreateConfig()", VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT),
         zero_answer(4) + zero_answer(2) + zero_answer(8)},
        {"no entrypoints", "profile H264Main\n" + h264_mpeg2.substr(h264_mpeg2.find("profile M")),
         "", "", zero_answer(4) + mpeg2 + zero_answer(8)},
        // 20 attributes for a list of 4 + 10: warned, grown, asked again.
        {"attribute list grows",
         "profile H264Main VLD\nsurface H264Main MinWidth=16*18 MaxWidth=1920 MaxHeight=1080\n",
         "waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED", "", h264 + zero_answer(2) + zero_answer(8)},
        {"attribute list still too short",
         "profile H264Main VLD\nsurface H264Main MinWidth=16*18 MaxWidth=1920 MaxHeight=1080\n"
         "need H264Main 15\n",
         "waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED",
         error_line("vaQuerySurfaceAttributes()", VA_STATUS_ERROR_MAX_NUM_EXCEEDED),
         zero_answer(4) + zero_answer(2) + zero_answer(8)},
        {"attributes fail", h264_mpeg2 + "fail QuerySurfaceAttributes 1 MPEG2Main\n", "",
         error_line("vaQuerySurfaceAttributes()", 1), h264 + zero_answer(2) + zero_answer(8)},
        {"no image formats", h264_mpeg2 + "image_formats 0\n", "", "",
         zero_answer(4) + zero_answer(2) + zero_answer(8)},
        // Both plain HEVC profiles land on HEVC_MAIN_STILL; the later wins.
        {"hevc main and main 10",
         "profile HEVCMain VLD\nprofile HEVCMain10 VLD\nprofile JPEGBaseline VLD\n"
         "surface HEVCMain MaxWidth=4096 MaxHeight=2304\n"
         "surface HEVCMain10 MaxWidth=8192 MaxHeight=4320\n",
         "", "", zero_answer(4) + zero_answer(2) + answer(8, 1, 26, 8192, 4320, 0, 0, ": HEVC_MAIN_STILL,")},
        // A driver that reports more profiles than it announced room for.
        {"profile count beyond the list", h264_mpeg2 + "max_profiles 1\n", "", "",
         h264 + zero_answer(2) + zero_answer(8)},
        // Counts far beyond the room given: read past it, the answers would
        // take whatever follows the list, or the host would crash.
        {"attribute count beyond the list", h264_mpeg2 + "overcount H264Main 0x8000000\n", "", "",
         h264 + mpeg2 + zero_answer(8)},
        {"attribute count beyond the grown list",
         "profile H264Main VLD\nsurface H264Main MinWidth=16*18 MaxWidth=1920 MaxHeight=1080\n"
         "overcount H264Main 0x8000000\n",
         "waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED", "", h264 + zero_answer(2) + zero_answer(8)},
        // One configuration for the one entrypoint there was room for.
        {"entrypoint count beyond the list",
         "profile H264Main VLD VLD VLD\nmax_entrypoints 1\n"
         "surface H264Main MaxWidth=1920 MaxHeight=1080\n",
         "", "", h264 + zero_answer(2) + zero_answer(8), 1},
    };
    for (const Case &c : cases) {
        DecMachine m;
        m.with_x(x);
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        m.with_va(c.desc);
        Result r = m.client({"q", "4", "q", "2", "q", "8"});
        SCOPED_TRACE(c.what);
        expect_clean(r);
        EXPECT_EQ(body(r), x11_line + c.printed + magic + c.answers);
        if (c.err.empty()) {
            EXPECT_EQ(r.err.find("failed with error code"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        // Whatever happened after a successful initialisation, the display
        // was terminated (libva itself unloads a driver it failed to start).
        std::string log = m.file("va.log");
        if (c.configs >= 0) {
            int made = 0;
            for (size_t at = log.find("\nCreateConfig "); at != std::string::npos;
                 at = log.find("\nCreateConfig ", at + 1))
                made++;
            EXPECT_EQ(made, c.configs) << log;
        }
        if (c.err.rfind("vaInitialize", 0) != 0) {
            EXPECT_EQ(log.substr(log.size() < 10 ? 0 : log.size() - 10), "Terminate\n") << log;
        }
    }
}

TEST(DecoderQuery, ListTextAndLimitsOfTheLastSupportedRow)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    nvidia_vdpau(m, x, 0x030200);
    m.with_vdpau("decoder 7 41 8160 1920 1088\n"   // H264_MAIN, row 4
                 "decoder 22 31 3600 1280 720\n"   // H264_CONSTRAINED_BASELINE, row 19
                 "decoder_fail 6\n"                // H264_BASELINE: the query fails
                 "decoder 2 3 8192 1920 1088\n"    // MPEG2_MAIN
                 "decoder 104 61 65536 8192 4352\n" // HEVC_MAIN_444, also row 29
                 "decoder 11 1 8190 2048 2048\n");  // VC1_ADVANCED
    Result r = m.client({"q", "4", "q", "2", "q", "8", "q", "5", "q", "6", "q", "0", "q", "9",
                         "q", "10", "q", "-1", "q", "1000"});
    expect_clean(r);
    const std::string id = "vid:pid 10de:1c82, csv_search : vdpau\n\n";
    EXPECT_EQ(body(r),
              id + magic +
                  // The limits are those of the last row in table order,
                  // not of the highest sub-profile number.
                  answer(4, 2, 19, 1280, 720, 31, 3600, ": H264_MAIN,H264_CONSTRAINED_BASELINE,") +
                  id + answer(2, 1, 2, 1920, 1088, 3, 8192, ": MPEG2_MAIN,") +
                  id + answer(8, 1, 28, 8192, 4352, 61, 65536, ": HEVC_MAIN_444,") +
                  id + answer(5, 1, 8, 2048, 2048, 1, 8190, ": VC1_ADVANCED,") +
                  id + zero_answer(6) + id + zero_answer(0) + id + zero_answer(9) +
                  // Outside the families: nothing is identified or read.
                  zero_answer(10) + zero_answer(-1) + zero_answer(1000));
}

TEST(DecoderQuery, AllEightH264SubProfiles)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    std::string desc;
    for (int p : {6, 7, 8, 22, 23, 24, 25, 26})
        desc += "decoder " + std::to_string(p) + " 51 " + std::to_string(p) + " 4096 4096\n";
    m.with_vdpau(desc);
    Result r = m.client({"q", "4"});
    expect_clean(r);
    const std::string list = ": H264_BASELINE,H264_MAIN,H264_HIGH,H264_CONSTRAINED_BASELINE,"
                             "H264_EXTENDED,H264_PROGRESSIVE_HIGH,H264_CONSTRAINED_HIGH,"
                             "H264_HIGH_444_PREDICTIVE,";
    EXPECT_EQ(list.size(), 145u);
    EXPECT_EQ(body(r), magic + answer(4, 8, 23, 4096, 4096, 51, 26, list));
}

TEST(DecoderQuery, ProbesOncePerProcessAndLeavesTheCallerAlone)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.db("0731:7200" + std::string(row) + "vaapi vdpau\n");
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.with_va("profile MPEG2Main VLD\nsurface MPEG2Main MaxWidth=1920 MaxHeight=1088\n");
    m.with_vdpau("decoder 7 41 8160 1920 1088\n");
    Result r = m.client({"q", "4", "q", "2", "strtok", "q", "5", "q", "4"});
    expect_clean(r);
    const std::string id = "vid:pid 0731:7200, csv_search : vaapi vdpau\n\n";
    const std::string h264 = answer(4, 1, 4, 1920, 1088, 41, 8160, ": H264_MAIN,");
    EXPECT_EQ(body(r), id + x11_line + magic + h264 + id + zero_answer(2) + id + h264 +
                           "@@ strtok one two\n" + id + zero_answer(5) + id + h264);
    EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
    std::string va = "\n" + m.file("va.log");
    size_t first = va.find("\nInitialize\n");
    EXPECT_NE(first, std::string::npos) << va;
    EXPECT_EQ(va.find("\nInitialize\n", first + 1), std::string::npos) << va;
    EXPECT_EQ(m.file("dmidecode.log"), "");
}

TEST(DecoderQuery, NoChoiceAtFirstLeavesTheProbeForLater)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.add_pci({"0000:01:00.0", 0x1234, 0x0001, 0x030000, "drv"});
    m.with_vdpau("decoder 2 3 8192 1920 1088\n");
    // The database gains a record between the first and second question and
    // loses it before the third; the flag, once set, stays.
    Result r = m.client({"q", "2", "sh",
                         "echo '1234:0001" + std::string(row) + "vdpau' > ../config/tarviolib.csv",
                         "q", "2", "sh", "echo '# empty' > ../config/tarviolib.csv", "q", "2"});
    expect_clean(r);
    const std::string mpeg2 = answer(2, 1, 2, 1920, 1088, 3, 8192, ": MPEG2_MAIN,");
    EXPECT_EQ(body(r), zero_answer(2) + "vid:pid 1234:0001, csv_search : vdpau\n\n" + magic +
                           mpeg2 + mpeg2);
    EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
    EXPECT_EQ(m.lines("dmidecode.log"), 1);
}

TEST(DecoderQuery, NoDisplayAtAll)
{
    REQUIRE_NAMESPACE();
    // VA-API chosen and no display back-end opens: the probe fails and the
    // client goes on with answers of 0; nothing is probed again.
    {
        DecMachine m;
        m.with_dev = true;
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        Result r = m.client({"q", "4", "q", "2"});
        expect_clean(r);
        EXPECT_EQ(body(r), magic + zero_answer(4) + zero_answer(2));
        EXPECT_EQ(r.err, "error: can't connect to X server!\nerror: failed to initialize display\n");
        EXPECT_EQ(m.file("va.log"), "");
    }
    // VDPAU alone cannot start without X: nothing is supported, no message.
    {
        DecMachine m;
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        m.with_vdpau("decoder 7 41 8160 1920 1088\n");
        Result r = m.client({"q", "4"});
        expect_clean(r);
        EXPECT_EQ(body(r), magic + zero_answer(4));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(m.file("vdpau.log"), "");
    }
}

TEST(DecoderQuery, LoadQueryUnloadLosesNoMemory)
{
    // The sanitizer build checks every client run for leaks at exit; the
    // plain build runs one full load, probe, query and unload under valgrind.
    if (std::string(TARVIO_TEST_SANITIZE_FLAGS) != "")
        GTEST_SKIP() << "covered by LeakSanitizer in this build";
    if (run_capture({"valgrind", "--version"}).status != 0)
        GTEST_SKIP() << "valgrind is not installed";
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    overwrite_machine(m, x, "");
    Result r = m.run({"valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                      "--error-exitcode=99", "--keep-debuginfo=yes", DECODER_CLIENT, libpath, "q",
                      "4", "q", "2", "q", "4"},
                     300);
    expect_clean(r);
    EXPECT_EQ(body(r), x11_line + magic + answer(4, 1, 4, 4096, 2304, 41, 8160, ": H264_MAIN,") +
                           zero_answer(2) + answer(4, 1, 4, 4096, 2304, 41, 8160, ": H264_MAIN,"));
}

TEST(DecoderQuery, HwSupportAndTestCallers)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    {
        // No display device: eight questions, all 0.
        DecMachine m;
        Result r = m.client({"hw"});
        expect_clean(r);
        EXPECT_EQ(body(r), "@@ hw 0\n");
        EXPECT_EQ(m.lines("dmidecode.log"), 8);
    }
    {
        // MPEG1 unsupported, MPEG2 supported: stops after the second.
        DecMachine m;
        nvidia_vdpau(m, x);
        m.with_vdpau("decoder 1 3 8192 1920 1088\ndecoder 7 41 8160 1920 1088\ndecoder 8 41 8160 4096 2304\n");
        Result r = m.client({"hw", "test"});
        expect_clean(r);
        const std::string id = "vid:pid 10de:1c82, csv_search : vdpau\n\n";
        EXPECT_EQ(body(r), id + magic + id + "@@ hw 1\n" + id +
                               "test: 2, : H264_MAIN,H264_HIGH,\n@@ test ran\n");
    }
}

TEST(DecoderGuest, HostsOwnNamesStayTheHosts)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    overwrite_machine(m, x, "");
    Result r = m.run({HOST_WITH_GLOBALS, libpath, "4"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The library probes through its own display module, with its own
    // texts, and leaves the host's objects as they were.
    EXPECT_EQ(r.out, x11_line + magic + "@@ q 4 -> 1 info=[: H264_MAIN,]\n" +
                         "@@ host display=own vaapi=0 vdpau=0 namec=## tmpc=; opens=0\n");
    EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
}

TEST(DecoderGuest, HostsWaylandSocketIsLeftAlone)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.env.push_back("WAYLAND_DISPLAY=wayland-0");
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.with_va("profile H264Main VLD\nsurface H264Main MaxWidth=1920 MaxHeight=1080\n");
    Result r = m.client({"wlsock", "q", "4", "wlcheck"});
    expect_clean(r);
    EXPECT_EQ(body(r), x11_line + magic + answer(4, 1, 4, 1920, 1080, 0, 0, ": H264_MAIN,") +
                           "@@ wlsock env=kept fd=kept\n");
}

TEST(DecoderGuest, DescriptorsHeldDuringACallAreCloseOnExec)
{
    REQUIRE_NAMESPACE();
    // Who lists the descriptors: the VA driver while the library's probe
    // (or the tool's report) holds the DRM node, or dmidecode while the
    // library reads its pipe. Each line is "FD FLAGS TARGET".
    const std::string listing_dmidecode =
        "#!/bin/sh\n"
        "p=$PPID\n"
        "case \"$(readlink /proc/$p/exe)\" in */sh|*/dash|*/bash) "
        "p=$(awk '/^PPid:/ {print $2}' /proc/$p/status) ;; esac\n"
        "for f in /proc/$p/fdinfo/*; do n=${f##*/}; "
        "echo \"$n $(awk '/^flags:/ {print $2}' $f) $(readlink /proc/$p/fd/$n)\"; done > FDS\n";
    struct Case {
        const char *what;
        bool tool;
        std::vector<std::string> args;
        bool pci;            // an Intel device, so the VA probe runs
        const char *held;    // the descriptor that must be among them
    } cases[] = {
        {"library's VA probe", false, {"q", "4"}, true, "/dev/dri/renderD128"},
        {"tool's VA report", true, {"-a"}, true, "/dev/dri/renderD128"},
        {"library loaded by the self-test", true, {"-d"}, true, "/dev/dri/renderD128"},
        {"library reading dmidecode", false, {"q", "4"}, false, "pipe:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecMachine m;
        const std::string fds = (m.root / "fds").string();
        m.with_render_node();
        m.with_va("fds " + fds + "\nprofile H264Main VLD\n");
        std::string script = listing_dmidecode;
        script.replace(script.find("FDS"), 3, fds);
        m.write("fakebin/dmidecode", script);
        if (c.pci)
            m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        Result r = c.tool ? m.tool(c.args) : m.client(c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string listed = m.file("fds");
        EXPECT_NE(listed.find(std::string(" ") + c.held), std::string::npos) << listed;
        std::istringstream in(listed);
        int fd;
        std::string flags, target;
        while (in >> fd >> flags && std::getline(in, target)) {
            if (fd > 2) {
                EXPECT_TRUE(std::stoul(flags, nullptr, 8) & 02000000)
                    << "descriptor " << fd << " (" << target << ") survives exec";
            }
        }
    }
}

TEST(DecoderInstall, ClientCompiledAgainstTheInstalledHeaderLinksTheLibrary)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    m.add_pci({"0000:01:00.0", 0x1d17, 0x3a03, 0x030000, "zx"});
    m.write("linked.c",
            "#include <libtarvio_decoder.h>\n"
            "#include <stdio.h>\n"
            "int main(void) {\n"
            "    VDP_Decoder_t r;\n"
            "    unsigned n = vdp_Iter_decoderInfo(HEVC, &r);\n"
            "    printf(\"%u %ux%u %d [%s] %zu %s\\n\", n, r.max_width, r.max_height,\n"
            "           r.is_supported, r.ret_info, decoder_profile_count, dec_str[HEVC]);\n"
            "    return 0;\n"
            "}\n");
    const std::string exe = (m.root / "linked").string();
    Result c = m.run({"sh", "-c",
                      "cc -std=c99 -Wall -Werror " TARVIO_TEST_SANITIZE_FLAGS " -o " + exe + " " +
                          (m.root / "linked.c").string() +
                          " $(pkg-config --cflags --libs libtarvio)"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    Result r = m.run({exe});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Zhaoxin GPU  support forever \n7447 4096x4096 0 [] 31 HEVC\n");
}

TEST(DecoderInstall, ExportsOnlyTheNamedInterface)
{
    Result r = run_capture({"nm", "-D", "--defined-only", TARVIO_LIBRARY_FILE});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> got;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        fields >> addr >> type >> name;
        if (name == "_edata" || name == "_end" || name == "__bss_start" || name == "_init" ||
            name == "_fini")
            continue; // the linker's own
        if (name.rfind("__odr_asan", 0) == 0)
            continue; // AddressSanitizer's markers beside exported variables
        got.insert(name);
    }
    // What the decoder library itself must offer.
    const std::set<std::string> required = {
        "vdp_Iter_decoderInfo", "decoder_2profiles", "decoder_profile_count", "dec_str",
        "try_dec_vdpau", "try_dec_vaapi", "tmpv", "device", "display", "namec", "tmpc",
        "is_hwSupport", "test_vdpauinfo_main", "va_open_display", "va_close_display",
        "va_init_display_args", "va_print_display_options", "va_put_surface",
        "g_drm_device_name", "sysfs_MediaDeviceGather", "sysfs_pci_device_linux_read_rom",
        // The per-device interface, tarvio.h.
        "tarvio_decoders", "tarvio_decoders_free", "tarvio_decoder_at",
        "tarvio_decoder_pci_address", "tarvio_decoder_render_node", "tarvio_decoder_driver",
        "tarvio_decoder_api", "tarvio_decoder_codec", "tarvio_decoder_profile",
        "tarvio_decoder_bit_depth", "tarvio_decoder_chroma", "tarvio_decoder_max_width",
        "tarvio_decoder_max_height", "tarvio_codec_name", "tarvio_api_name", "tarvio_chroma_name",
        "tarvio_strerror",
        // Its encoders.
        "tarvio_encoders", "tarvio_encoders_free", "tarvio_encoder_at",
        "tarvio_encoder_pci_address", "tarvio_encoder_render_node", "tarvio_encoder_driver",
        "tarvio_encoder_api", "tarvio_encoder_codec", "tarvio_encoder_profile",
        "tarvio_encoder_entrypoint", "tarvio_encoder_bit_depth", "tarvio_encoder_chroma",
        "tarvio_encoder_max_width", "tarvio_encoder_max_height", "tarvio_encoder_rate_controls",
        "tarvio_entrypoint_name", "tarvio_rate_control_name",
    };
    // Further calls and tables other modules in the library may export.
    std::set<std::string> allowed = required;
    for (const char *n :
         {"va_getMaxNumProfile", "vainfo_getNameProfile", "clean_device_info", "PRINTF_NULL",
          "chroma_types", "chroma_type_count", "ycbcr_types", "ycbcr_type_count", "rgb_types",
          "rgb_type_count", "indexed_types", "indexed_type_count", "mixer_features",
          "mixer_features_count", "mixer_parameters", "mixer_parameters_count",
          "mixer_attributes", "mixer_attributes_count"})
        allowed.insert(n);
    for (const std::string &n : required)
        EXPECT_TRUE(got.count(n)) << "not exported: " << n;
    for (const std::string &n : got)
        EXPECT_TRUE(allowed.count(n)) << "exported but not part of the interface: " << n;

    // The library reaches its own exported calls and objects directly, never
    // through a relocation that a host's definition could take over.
    Result rel = run_capture({"readelf", "-rW", TARVIO_LIBRARY_FILE});
    ASSERT_EQ(rel.status, 0) << rel.err;
    std::istringstream rels(rel.out);
    while (std::getline(rels, line)) {
        std::istringstream fields(line);
        std::string offset, info, type, value, name;
        if (fields >> offset >> info >> type >> value >> name) {
            EXPECT_FALSE(got.count(name)) << "bound at run time: " << line;
        }
    }
}

namespace {

// The self-test's output up to its time line, which must end it; "BAD" when
// the time line is missing or malformed.
std::string before_time(const std::string &out)
{
    const std::string head = "Used   Time:", tail = " ms\n ";
    size_t at = out.rfind(head);
    if (at == std::string::npos || out.size() < tail.size() ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return "BAD";
    std::string num = out.substr(at + head.size(), out.size() - tail.size() - at - head.size());
    size_t dot = num.find('.');
    if (dot == std::string::npos || dot == 0 || num.size() - dot - 1 != 6)
        return "BAD";
    for (size_t i = 0; i < num.size(); i++)
        if (i != dot && !isdigit((unsigned char)num[i]))
            return "BAD";
    return out.substr(0, at);
}

} // namespace

TEST(DecoderSelfTest, ThreeAnswersTimeAndDescriptors)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    nvidia_vdpau(m, x);
    m.with_vdpau("decoder 7 41 8160 1920 1088\ndecoder 8 41 8160 4096 2304\ndecoder 11 1 8190 2048 2048\n");
    Result r = m.tool({"-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string id = "vid:pid 10de:1c82, csv_search : vdpau\n\n";
    const std::string want =
        table_header + table_rule +
        "0x0300, 10de:1c82, @0000:01:00.0, \tnvidia,   \tNVIDIA Corporation,  \tGP107 [GeForce GTX "
        "1050 Ti]; \n" +
        table_rule + "path:" + libpath + "\n" + id + magic +
        "--2-test: 2, : H264_MAIN,H264_HIGH," + id + "--3-test: 0, " + id +
        "--2-test: 1, : VC1_ADVANCED,";
    EXPECT_EQ(before_time(r.out), want) << r.out;
    EXPECT_EQ(r.err, "ok match in the number of open file descriptors!\n");
    EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
}

TEST(DecoderSelfTest, MachineWithoutAnyDisplayStillGetsItsAnswers)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    m.with_dev = true;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    Result r = m.tool({"-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(before_time(r.out),
              table_header + table_rule +
                  "0x0300, 8086:5912, @0000:00:02.0, \ti915,   \tIntel Corporation,  \tHD Graphics "
                  "630; \n" +
                  table_rule + "path:" + libpath + "\n" + magic +
                  "--2-test: 0, --3-test: 0, --2-test: 0, ")
        << r.out;
    EXPECT_EQ(r.err, "error: can't connect to X server!\nerror: failed to initialize display\n"
                     "ok match in the number of open file descriptors!\n");
}

TEST(DecoderSelfTest, UnusableLibraries)
{
    REQUIRE_NAMESPACE();
    const std::string lib_rel = "usr" + libpath.substr(4);
    const std::string fail = "path:" + libpath + "\nopen( " + libpath + " )fail\n ";
    // No library, and one without the entry point.
    for (const char *stand_in : {"", STAND_IN_NO_ENTRY}) {
        SCOPED_TRACE(stand_in);
        Machine m;
        if (*stand_in)
            m.write(lib_rel, slurp(stand_in));
        else
            m.hide_usr(libpath.substr(5));
        Result r = m.tool({"-d"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, empty_table + fail);
        EXPECT_EQ(r.err, "");
    }
    {
        // Leaves one descriptor open.
        Machine m;
        m.write(lib_rel, slurp(STAND_IN_LEAKY));
        Result r = m.tool({"-d"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(before_time(r.out), empty_table + "path:" + libpath + "\n" +
                                          "--2-test: 1, : H264_MAIN,--3-test: 1, : OTHER,"
                                          "--2-test: 1, : OTHER,");
        EXPECT_EQ(r.err, "Mismatch in the number 1 of open file descriptors!\n");
    }
}

// What the library prints while it is loaded, asked and unloaded stands
// where its call stands: each answer runs straight on into what the library
// prints during the next question. A library that ends the process leaves
// what the run wrote up to there, and the run ends with the library's
// status, with --json too.
TEST(DecoderSelfTest, LibraryOutputStandsWhereItsCallStands)
{
    REQUIRE_NAMESPACE();
    const std::string lib_rel = "usr" + libpath.substr(4);
    const std::string path = "path:" + libpath + "\n";
    const struct Case {
        const char *what;
        const char *exit_in; // where the library ends the process; null: nowhere
        std::string out;     // up to the time line, when the run gets there
        std::string err;
    } cases[] = {
        {"a library that talks", nullptr,
         path + "[load-out][ask-4-out]--2-test: 4, : F4,[ask-2-out]--3-test: 2, : F2,"
                "[ask-5-out]--2-test: 5, : F5,[unload-out]",
         "[load-err]\n[ask-4-err]\n[ask-2-err]\n[ask-5-err]\n[unload-err]\n"
         "ok match in the number of open file descriptors!\n"},
        {"a library that ends the process in the second question", "2",
         path + "[load-out][ask-4-out]--2-test: 4, : F4,[ask-2-out]",
         "[load-err]\n[ask-4-err]\n[ask-2-err]\n"},
        {"a library that ends the process while it loads", "load", path + "[load-out]",
         "[load-err]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.write(lib_rel, slurp(STAND_IN_TALKING));
        if (c.exit_in)
            m.env.push_back(std::string("STAND_IN_EXIT_IN=") + c.exit_in);
        Result r = m.tool({"-d"});
        EXPECT_EQ(r.status, c.exit_in ? 3 : 0);
        EXPECT_EQ(c.exit_in ? r.out : before_time(r.out), empty_table + c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_in) {
            Result j = m.tool({"--json", "-d"});
            EXPECT_EQ(j.status, 3);
            EXPECT_EQ(j.err, c.err);
            continue;
        }
        Machine::TextAndJson b = m.text_and_json({"-d"});
        EXPECT_EQ(b.json.err, c.err);
        ASSERT_TRUE(b.doc.is_object());
        EXPECT_EQ(b.doc["selftest"]["answers"], nlohmann::json::parse(R"([
            {"family": "H264", "result": 4, "text": ": F4,"},
            {"family": "MPEG2", "result": 2, "text": ": F2,"},
            {"family": "VC1", "result": 5, "text": ": F5,"}])"));
    }
}

/* ---- The per-device interface (tarvio.h) ---- */

namespace {

// An AMD device on renderD128 and an Intel device on renderD129, the fake
// VA driver answering each node with its own profiles, for decoding and
// for encoding (the AMD device encodes HEVC in low power only, the Intel
// device refuses to configure an entry point it lists); extra is added to
// the description's common part.
void two_nodes(DecMachine &m, const std::string &extra = "")
{
    m.add_pci({"0000:01:00.0", 0x1002, 0x6640, 0x030000, "amdgpu"});
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
    m.write("pci/0000:02:00.0/drm/renderD129/dev", "226:129\n");
    m.with_dri_nodes({{"renderD128", true}, {"renderD129", true}});
    m.with_va(extra +
              "node /dev/dri/renderD128\n"
              "vendor Mesa fake {drm}\n"
              "profile H264High VLD EncSlice\n"
              "profile HEVCMain VLD EncSliceLP\n"
              "profile HEVCMain10 VLD EncSliceLP\n"
              "profile VP9Profile0 VLD\n"
              "profile VP9Profile2 VLD\n"
              "profile AV1Profile0 VLD\n"
              "profile H264Main EncSlice\n"
              "profile None VideoProc\n"
              "surface H264High MaxWidth=4096 MaxHeight=2304\n"
              "surface HEVCMain MinWidth=64 MaxWidth=8192 MaxHeight=4352\n"
              "surface HEVCMain10 MaxWidth=8192 MaxHeight=4352\n"
              "surface VP9Profile0 MaxWidth=8192 MaxHeight=4352\n"
              "surface VP9Profile2 MaxWidth=8192 MaxHeight=4352\n"
              "surface AV1Profile0 MaxWidth=8192 MaxHeight=4352\n"
              // Main stays 8-bit whatever the surfaces; the driver's
              // surfaces narrow VP9 Profile 2 and AV1 Main.
              "rtformat HEVCMain 0x101\n"
              "rtformat VP9Profile2 0x101\n"
              "rtformat AV1Profile0 0x1\n"
              // CBR, VBR, CQP; the largest picture named by the driver.
              "attrib H264High EncSlice RTFormat=0x1 RateControl=0x16 MaxPictureWidth=4096 "
              "MaxPictureHeight=2304\n"
              // No largest picture named: the surfaces' limits.
              "attrib HEVCMain EncSliceLP RateControl=0x12\n"
              // Every mode libva names, and a bit it does not.
              "attrib HEVCMain10 EncSliceLP RTFormat=0x101 RateControl=0x11fff "
              "MaxPictureWidth=7680 MaxPictureHeight=4320\n"
              "node /dev/dri/renderD129\n"
              "vendor Intel fake {drm}\n"
              "profile MPEG2Main VLD\n"
              "profile VC1Advanced VLD\n"
              "profile JPEGBaseline VLD EncPicture\n"
              "profile VP8Version0_3 VLD\n"
              "profile VP9Profile1 VLD\n"
              "profile AV1Profile1 VLD\n"
              "profile HEVCMain VideoProc EncSlice\n"
              // Advertised twice and once refused.
              "profile H264ConstrainedBaseline EncSlice EncSliceLP EncSliceLP\n"
              "fail CreateConfig 13 H264ConstrainedBaseline EncSlice\n"
              "surface MPEG2Main MaxWidth=2048 MaxHeight=2048\n"
              "surface JPEGBaseline MaxWidth=16384 MaxHeight=16384\n"
              "surface VP8Version0_3 MaxWidth=4096 MaxHeight=4096\n"
              "surface VP9Profile1 MaxWidth=4096 MaxHeight=4096\n"
              "rtformat JPEGBaseline 0x17\n"
              "rtformat VP9Profile1 0x4\n"
              "attrib JPEGBaseline EncPicture RateControl=0x1 MaxPictureWidth=16384 "
              "MaxPictureHeight=16384\n"
              // A width without a height, and no surfaces to tell it.
              "attrib HEVCMain EncSlice RateControl=0x10 MaxPictureWidth=8192\n"
              "attrib H264ConstrainedBaseline EncSliceLP RateControl=0x446 MaxPictureWidth=4096 "
              "MaxPictureHeight=4096\n"
              "node *\n");
}

// What the encoding question gives on the same devices: device, node,
// interface, codec, profile, entry point, depth, chroma, size, modes and
// driver (tarvio_client's "enc:" answers).
const std::string amd_enc =
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|H.264|High|full-power|8|4:2:0|4096x2304|CBR,VBR,CQP|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|HEVC|Main|low-power|8|4:2:0|8192x4352|CBR,CQP|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|HEVC|Main 10|low-power|10|4:2:0|7680x4320|NONE,CBR,VBR,VCM,CQP,VBR_CONSTRAINED,ICQ,MB,CFS,PARALLEL,QVBR,AVBR,TCBRC|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|H.264|Main|full-power|8|4:2:0|0x0||Mesa fake /dev/dri/renderD128\n";
const std::string intel_enc =
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|JPEG|Baseline|picture|8|4:4:4|16384x16384|NONE|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|HEVC|Main|full-power|8|4:2:0|8192x0|CQP|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|H.264|Constrained Baseline|low-power|8|4:2:0|4096x4096|CBR,VBR,ICQ,QVBR|Intel fake /dev/dri/renderD129\n";

const std::string amd_va =
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|H.264|High|8|4:2:0|4096x2304|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|HEVC|Main|8|4:2:0|8192x4352|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|HEVC|Main 10|10|4:2:0|8192x4352|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|VP9|Profile 0|8|4:2:0|8192x4352|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|VP9|Profile 2|10|4:2:0|8192x4352|Mesa fake /dev/dri/renderD128\n"
    "@@   0000:01:00.0|/dev/dri/renderD128|VA-API|AV1|Main|8|4:2:0|8192x4352|Mesa fake /dev/dri/renderD128\n";
const std::string intel_va =
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|MPEG-2|Main|8|4:2:0|2048x2048|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|VC-1|Advanced|8|4:2:0|0x0|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|JPEG|Baseline|8|4:4:4|16384x16384|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|VP8|Version 0-3|8|4:2:0|4096x4096|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|VP9|Profile 1|8|4:4:4|4096x4096|Intel fake /dev/dri/renderD129\n"
    "@@   0000:02:00.0|/dev/dri/renderD129|VA-API|AV1|High|10|4:4:4|0x0|Intel fake /dev/dri/renderD129\n";

std::string asked(const std::string &q, int code, size_t n)
{
    return "@@ ask " + q + " -> " + std::to_string(code) + " " + std::to_string(n) + "\n";
}

// The driver's initialisations, one a line of its log.
int initialisations(const DecMachine &m) { return (int)count_of("\n" + m.file("va.log"), "\nInitialize\n"); }

} // namespace

// An answer is kept once per device, whatever the question calls it: the
// node's own path, another spelling of it, a link to it, another node of its
// numbers. A text longer than a path can be names nothing, and questions
// that name nothing keep nothing: the heap stays where it was however many
// names are asked.
TEST(TarvioDecoders, AnswersAreKeptPerDeviceWhateverItsName)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    two_nodes(m);
    m.with_dri_nodes(
        {{"renderD128", true}, {"renderD129", true}, {"other/amd", false, 0, -1, "renderD128"}});
    fs::create_directories(m.dev() / "dri" / "by-path");
    fs::create_symlink("../renderD128", m.dev() / "dri" / "by-path" / "pci-0000:01:00.0-render");
    const std::string unknown = "/" + std::string(3000, 'a');
    Result r = m.client({"ask", "/dev//dri/./renderD128", "ask",
                        "/dev/dri/by-path/pci-0000:01:00.0-render", "ask",
                        "/dev/dri/other/amd", "ask", "/dev/full", "ask", "/dev/dri",
                        "long", std::to_string(PATH_MAX - 1), "long", std::to_string(PATH_MAX),
                        "long", std::to_string(4 << 20), "spellings", unknown, "1000",
                        "spellings", "/dev/dri/renderD128", "3000"}, TARVIO_CLIENT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    std::string asks;
    std::vector<std::string> spelt;
    for (const std::string &l : lines) {
        if (l.rfind("@@ spellings ", 0) == 0)
            spelt.push_back(l);
        else
            asks += l + "\n";
    }
    EXPECT_EQ(asks, asked("/dev//dri/./renderD128", 0, 6) + amd_va +
                        asked("/dev/dri/by-path/pci-0000:01:00.0-render", 0, 6) + amd_va +
                        asked("/dev/dri/other/amd", 0, 6) + amd_va + asked("/dev/full", -ENODEV, 0) +
                        asked("/dev/dri", -ENODEV, 0) + "@@ long 4095 -> -19 0\n" +
                        "@@ long 4096 -> -22 0\n" + "@@ long 4194304 -> -22 0\n" + "@@ host kept\n");
    ASSERT_EQ(spelt.size(), 2u) << r.out;
    const std::string heads[] = {"@@ spellings 1000 of /aaaaaaaaaaaaaaaaaaa... -> -19 0: 0 differ, heap +",
                                 "@@ spellings 3000 of /dev/dri/renderD128 -> 0 6: 0 differ, heap +"};
    for (size_t i = 0; i < spelt.size(); i++) {
        ASSERT_EQ(spelt[i].substr(0, heads[i].size()), heads[i]) << r.out;
        EXPECT_LT(std::stol(spelt[i].substr(heads[i].size())), 64 * 1024) << spelt[i];
    }
    EXPECT_EQ(initialisations(m), 1) << m.file("va.log");
}

// A device whose VA-API driver fails, or that has no usable node, answers
// -EIO; the other device still answers, alone and in the whole list.
TEST(TarvioDecoders, FailingNodeDoesNotHideTheOtherDevice)
{
    REQUIRE_NAMESPACE();
    struct Case {
        const char *what;
        std::function<void(DecMachine &)> spoil;
        int inits; // driver initialisations made
    };
    const Case cases[] = {
        {"driver fails to initialise", [](DecMachine &m) {
             two_nodes(m, "node /dev/dri/renderD128\nfail Initialize 1\nnode *\n");
         }, 2},
        {"driver fails the profile query", [](DecMachine &m) {
             two_nodes(m, "node /dev/dri/renderD128\nfail QueryConfigProfiles 1\nnode *\n");
         }, 2},
        {"node that libva refuses", [](DecMachine &m) {
             two_nodes(m);
             m.with_dri_nodes({{"renderD128", false}, {"renderD129", true}});
         }, 1},
        {"device without a render node", [](DecMachine &m) {
             two_nodes(m);
             fs::remove_all(m.pci() / "0000:01:00.0" / "drm");
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecMachine m;
        c.spoil(m);
        Result r = m.client({"ask", "all", "ask", "0000:01:00.0", "ask", "0000:02:00.0"}, TARVIO_CLIENT);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, asked("all", 0, 6) + intel_va + asked("0000:01:00.0", -EIO, 0) +
                             asked("0000:02:00.0", 0, 6) + intel_va + "@@ host kept\n");
        EXPECT_EQ(initialisations(m), c.inits) << m.file("va.log");
    }
}

namespace {

const std::string vdpau_decoders = "information_string fake VDPAU 1.0\n"
                                   "decoder 7 41 8160 4096 2304\n"
                                   "decoder 27 0 0 8192 8192\n"
                                   "decoder 29 0 0 8192 8192\n"
                                   "decoder 100 186 0 8192 4352\n"
                                   "decoder 101 186 0 8192 4352\n"
                                   "decoder 107 0 0 8192 8192\n";

// The VDPAU records of the description above, on a device and node.
std::string vdpau_records(const std::string &pci, const std::string &node)
{
    std::string out;
    for (const char *r : {"H.264|Main|8|4:2:0|4096x2304", "VP9|Profile 0|8|4:2:0|8192x8192",
                          "VP9|Profile 2|12|4:2:0|8192x8192", "HEVC|Main|8|4:2:0|8192x4352",
                          "HEVC|Main 10|10|4:2:0|8192x4352", "AV1|Main|10|4:2:0|8192x8192"})
        out += "@@   " + pci + "|" + node + "|VDPAU|" + r + "|fake VDPAU 1.0\n";
    return out;
}

// libvdpau loads the fake driver under the module name given.
void vdpau_module(DecMachine &m, const std::string &name)
{
    fs::create_directories(m.root / "vdpau");
    fs::create_symlink(fs::path(FAKE_VDPAU_DIR) / "libvdpau_fake.so.1",
                       m.root / "vdpau" / ("libvdpau_" + name + ".so.1"));
    m.env.push_back("VDPAU_DRIVER=" + name);
    m.env.push_back("VDPAU_DRIVER_PATH=" + (m.root / "vdpau").string());
}

} // namespace

// VDPAU's profiles, VP9, HEVC and AV1 included, belong to the device the
// driver runs on: the only display controller, or the one whose kernel
// driver goes with the VDPAU module; otherwise to no device.
TEST(TarvioDecoders, VdpauRecordsBelongToTheDeviceTheyRunOn)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string amd = "0000:01:00.0", amd_node = "/dev/dri/renderD128";
    const std::string only = vdpau_records("0000:01:00.0", "");
    const std::string on_amd = vdpau_records(amd, amd_node);
    const std::string nowhere = vdpau_records("", "");
    struct Case {
        const char *what;
        std::function<void(DecMachine &)> setup;
        std::string want;
    } cases[] = {
        {"the only display controller",
         [](DecMachine &m) { m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"}); },
         asked("all", 0, 6) + only + asked("0000:01:00.0", 0, 6) + only},
        {"the device of the module's kernel driver",
         [](DecMachine &m) {
             two_nodes(m);
             vdpau_module(m, "radeonsi");
         },
         asked("all", 0, 18) + amd_va + on_amd + intel_va + asked("0000:01:00.0", 0, 12) + amd_va +
             on_amd},
        {"no device it can be told to run on",
         [](DecMachine &m) { two_nodes(m); },
         asked("all", 0, 18) + amd_va + intel_va + nowhere + asked("0000:01:00.0", 0, 6) + amd_va},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecMachine m;
        m.with_x(x);
        m.with_vdpau(vdpau_decoders);
        c.setup(m);
        Result r = m.client({"ask", "all", "ask", "0000:01:00.0"}, TARVIO_CLIENT);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.want + "@@ host kept\n");
        EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\n");
    }
}

// A VDPAU driver that asks the library while the library's probe runs in
// it gets the nested call's answer at once, though the probe runs it on a
// thread of its own; the outer question keeps its VDPAU records.
TEST(TarvioDecoders, VdpauDriverCallingBackGetsTheNestedAnswer)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    DecMachine m;
    m.with_x(x);
    m.with_vdpau(vdpau_decoders + "reenter_devices\n");
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    Result r = m.client({"ask", "all"}, TARVIO_CLIENT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, asked("all", 0, 6) + vdpau_records("0000:01:00.0", "") + "@@ host kept\n");
    EXPECT_EQ(m.file("vdpau.log"), "ReenterDevices -> -16 0\ncreate\ndestroy\n");
}

// VDPAU is asked on the host's X server only when the server lets the host
// in. A server that refuses (the host has no cookie for it, or it gives a
// reason full of escape sequences) means no VDPAU records and not a word on
// the host's standard error; one that never answers means the same after a
// bounded wait. A host with the cookie gets the records.
TEST(TarvioDecoders, XServerThatRefusesTheHostMeansNoVdpauSilently)
{
    REQUIRE_NAMESPACE();
    using Kind = XServer::Kind;
    const struct Case {
        const char *what;
        Kind kind;
        bool cookie; // XAUTHORITY names the server's cookie
        bool vdpau;
    } cases[] = {
        {"refusal with escape sequences", Kind::refusing, false, false},
        {"server that never answers", Kind::mute, false, false},
        {"server whose cookie the host lacks", Kind::xvfb_cookie, false, false},
        {"server whose cookie the host holds", Kind::xvfb_cookie, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecMachine m;
        const std::string log = (m.root / "xserver.log").string();
        XServer x(c.kind, log);
        REQUIRE_X(x);
        m.with_x(x);
        m.with_vdpau(vdpau_decoders);
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        m.env.push_back("XAUTHORITY=" + (c.cookie ? x.xauthority() : (m.root / "none").string()));
        Result r = m.client({"ask", "all", "ask", "0000:01:00.0"}, TARVIO_CLIENT, libpath, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string records = vdpau_records("0000:01:00.0", "");
        EXPECT_EQ(r.out, (c.vdpau ? asked("all", 0, 6) + records + asked("0000:01:00.0", 0, 6) + records
                                  : asked("all", 0, 0) + asked("0000:01:00.0", -EIO, 0)) +
                             "@@ host kept\n");
        EXPECT_EQ(m.file("vdpau.log"), c.vdpau ? "create\ndestroy\n" : "");
        // The fake servers saw one connection setup, without a cookie.
        if (c.kind == Kind::refusing || c.kind == Kind::mute) {
            EXPECT_EQ(m.file("xserver.log"), "setup -\n");
        }
    }
}

// A server that lets the host in and then answers nothing (Xlib's own
// connection waits for a setup answer that never comes) costs the host the
// library's limit and no more: the questions return, without VDPAU records
// and without a word on standard error. The connection left waiting stays
// open in the library, so the host's descriptors are not compared here.
TEST(TarvioDecoders, XServerThatStopsAnsweringAfterTheCheckCostsOnlyTheLimit)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    XServer x(XServer::Kind::stalling, (m.root / "xserver.log").string());
    REQUIRE_X(x);
    m.with_x(x);
    m.with_vdpau(vdpau_decoders);
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.env.push_back("XAUTHORITY=" + (m.root / "none").string());
    const auto start = std::chrono::steady_clock::now();
    Result r = m.client({"ask", "all", "ask", "0000:01:00.0"}, TARVIO_CLIENT, libpath, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string asks = asked("all", 0, 0) + asked("0000:01:00.0", -EIO, 0);
    EXPECT_EQ(r.out.substr(0, asks.size()), asks) << r.out;
    EXPECT_EQ(m.file("vdpau.log"), "");
    // The check's connection and Xlib's both reached the server.
    EXPECT_EQ(m.file("xserver.log"), "setup -\nsetup -\n");
}

// The worker left waiting runs on when the server lets its connection go,
// even after the host has unloaded the library: the library stays loaded
// for it. (Unloaded, the host dies of a segmentation fault there.)
TEST(TarvioDecoders, WorkerLeftWaitingOutlivesTheHostsDlclose)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    XServer x(XServer::Kind::stalling);
    REQUIRE_X(x);
    m.with_x(x);
    m.with_vdpau(vdpau_decoders);
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.env.push_back("XAUTHORITY=" + (m.root / "none").string());
    Result r = m.client({"/tmp/.X11-unix/X" + x.display().substr(1)}, UNLOAD_WHILE_WAITING,
                        libpath, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "@@ asked -> 0 0\n@@ alive\n");
}

// Threads of one client ask at once while the first of them probes: every
// answer is the one a single thread gets, and the drivers are asked as when
// one thread asks: through the decoder query the probes run once, through
// the per-device interface each node and the VDPAU driver are asked once.
// The ThreadSanitizer build of the library and of the clients shows any
// access to the shared state that the locks do not order.
TEST(DecoderConcurrency, ThreadsAnswerAsOneThreadDoes)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const int threads = 8, rounds = 3;
    // Both nodes and the VDPAU driver of the radeonsi module.
    auto per_device_machine = [&](DecMachine &m) {
        two_nodes(m);
        m.with_x(x);
        m.with_vdpau(vdpau_decoders);
        vdpau_module(m, "radeonsi");
    };
    const struct Case {
        const char *what;
        bool decoder_query; // the decoder query's client, else the per-device interface's
        const char *program, *tsan_program; // the client; its ThreadSanitizer build ("": none)
        std::function<void(DecMachine &)> machine;
        std::vector<std::string> alone;    // the questions of one thread
        std::vector<std::string> threaded; // the questions after "threads T R"
        const char *answer;                // how an answer's first line begins
        std::vector<const char *> shown;   // what the answers show when the drivers were asked
        int va_inits;                      // VA driver initialisations (per-device interface)
    } cases[] = {
        {"decoder query", true, DECODER_CLIENT, DECODER_CLIENT_TSAN,
         // Both probes chosen, VDPAU's results replace VA-API's.
         [&](DecMachine &m) { overwrite_machine(m, x, "decoder 2 3 8192 1920 1088\n"); },
         {"q", "4", "q", "2", "q", "8", "q", "0"},
         {"4", "2", "8", "0"},
         "@@ q ",
         {"info=[: H264_MAIN,]", "info=[: MPEG2_MAIN,]"}, 0},
        {"per-device interface", false, TARVIO_CLIENT, TARVIO_CLIENT_TSAN,
         per_device_machine,
         {"ask", "all", "ask", "0000:01:00.0", "ask", "/dev/dri/renderD129", "ask", "0000:07:00.0"},
         {"all", "0000:01:00.0", "/dev/dri/renderD129", "0000:07:00.0"},
         "@@ ask ",
         {"VDPAU|AV1|Main"}, 2},
        // Encoding and decoding questions about the same nodes at once.
        {"per-device interface, both questions", false, TARVIO_CLIENT, TARVIO_CLIENT_TSAN,
         per_device_machine,
         {"ask", "enc:all", "ask", "0000:01:00.0", "ask", "enc:/dev/dri/renderD129", "ask", "all"},
         {"enc:all", "0000:01:00.0", "enc:/dev/dri/renderD129", "all"},
         "@@ ask ",
         {"VDPAU|AV1|Main", "|low-power|"}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct Variant {
            const char *what, *program, *library;
        };
        std::vector<Variant> variants = {{"plain", c.program, libpath.c_str()}};
        if (std::string(c.tsan_program) != "")
            variants.push_back({"ThreadSanitizer", c.tsan_program, TARVIO_TSAN_LIBRARY});
        else
            std::cout << "[   note   ] no ThreadSanitizer variant of the " << c.what
                      << " client in this build (the plain build of a target with ThreadSanitizer "
                         "has one)\n";
        for (const Variant &v : variants) {
            SCOPED_TRACE(v.what);
            DecMachine one;
            c.machine(one);
            one.env.push_back("TSAN_OPTIONS=halt_on_error=1");
            Result single = one.client(c.alone, v.program, v.library);
            if (c.decoder_query) {
                expect_clean(single);
            } else {
                ASSERT_EQ(single.status, 0) << single.err;
            }
            // Each answer (its first line and the record lines after it),
            // counted as often as the threads give it.
            std::string want;
            bool in_answer = false;
            for (const std::string &line : lines_of(single.out)) {
                if (line.rfind(c.answer, 0) == 0)
                    want += "@@ " + std::to_string(threads * rounds) + "x " + line.substr(3) + "\n";
                else if (in_answer && line.rfind("@@   ", 0) == 0)
                    want += line + "\n";
                else
                    in_answer = false;
                in_answer = in_answer || line.rfind(c.answer, 0) == 0;
            }
            for (const char *piece : c.shown)
                ASSERT_NE(want.find(piece), std::string::npos) << single.out;

            DecMachine many;
            c.machine(many);
            many.env.push_back("TSAN_OPTIONS=halt_on_error=1");
            std::vector<std::string> cmds = {"threads", std::to_string(threads), std::to_string(rounds)};
            cmds.insert(cmds.end(), c.threaded.begin(), c.threaded.end());
            Result r = many.client(cmds, v.program, v.library);
            if (c.decoder_query) {
                expect_clean(r);
                std::string got;
                int probes = 0;
                for (const std::string &line : lines_of(body(r))) {
                    if (line.rfind("@@ ", 0) == 0)
                        got += line + "\n";
                    probes += line == "MAGIC_DECODER_PROBE ";
                }
                EXPECT_EQ(got, want);
                EXPECT_EQ(probes, 1) << r.out;
                const std::string va = "\n" + many.file("va.log");
                EXPECT_EQ(va.find("\nInitialize\n"), va.rfind("\nInitialize\n")) << va;
            } else {
                // The library prints nothing of its own here.
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
                EXPECT_EQ(r.out, want + "@@ host kept\n");
                EXPECT_EQ(initialisations(many), c.va_inits) << many.file("va.log");
            }
            EXPECT_EQ(many.file("vdpau.log"), "create\ndestroy\n");
        }
    }
}

// Each call of one node's VA-API driver fails in turn: the other device's
// answer stands, the failing device's records are the full answer's or
// fewer (a record whose limits could not be read has none), never made up,
// and the library stays silent and leaves the host as it was.
TEST(TarvioDecoders, EveryFailingDriverCallOfOneNode)
{
    REQUIRE_NAMESPACE();
    const std::string full = amd_va;
    auto without_limits = [](std::string line) {
        size_t bar = line.rfind('|'), before = line.rfind('|', bar - 1);
        return line.replace(before + 1, bar - before - 1, "0x0");
    };
    int failures_seen = 0;
    for (int n = 1;; n++) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        DecMachine m;
        two_nodes(m, "node /dev/dri/renderD128\nfail_nth " + std::to_string(n) + "\nnode *\n");
        Result r = m.client({"ask", "0000:01:00.0", "ask", "all"}, TARVIO_CLIENT);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), 13u);
        EXPECT_EQ(r.out.substr(r.out.size() - 13), "@@ host kept\n");
        std::vector<std::string> lines = lines_of(r.out);
        // The device's own answer: its records, in the full answer's order.
        std::vector<std::string> amd;
        const std::vector<std::string> full_lines = lines_of(full);
        size_t next = 0, k = 1;
        for (; k < lines.size() && lines[k].rfind("@@   ", 0) == 0; k++)
            amd.push_back(lines[k]);
        for (const std::string &l : amd) {
            while (next < full_lines.size() && full_lines[next] != l &&
                   without_limits(full_lines[next]) != l)
                next++;
            EXPECT_LT(next, full_lines.size()) << "not in the full answer: " << l;
            next++;
        }
        if (amd.empty()) {
            EXPECT_TRUE(lines[0] == "@@ ask 0000:01:00.0 -> 0 0" ||
                        lines[0] == "@@ ask 0000:01:00.0 -> -5 0")
                << lines[0];
        }
        // The whole machine: the same records of the failing device, and
        // the other device's in full.
        std::string rest;
        for (size_t i = k + 1; i < lines.size() && lines[i].rfind("@@   ", 0) == 0; i++)
            rest += lines[i] + "\n";
        std::string mine;
        for (const std::string &l : amd)
            mine += l + "\n";
        EXPECT_EQ(rest, mine + intel_va);
        if (amd.size() == lines_of(full).size() && r.out.find("|0x0|Mesa") == std::string::npos) {
            // Past the last call of the node: nothing failed.
            EXPECT_GT(failures_seen, 10);
            break;
        }
        failures_seen++;
        ASSERT_LT(n, 100) << "the failures never end";
    }
}

// A host forks while its other threads ask: the child's next question ends,
// with the answer complete at the fork. Children of a fork made while
// threads copy out a kept answer get that answer; a child of a fork made
// while another thread is inside a driver keeps the answers complete by
// then and asks no driver (the thread and what it held are not in the
// child): -EBUSY for the rest, and the first interface's nothing-known
// answer. The threads of the parent go on unharmed.
TEST(TarvioDecoders, ForkWhileOtherThreadsAsk)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    // The driver says it is inside through one FIFO and is let go through
    // the other.
    m.special("held", "fifo");
    m.special("go", "fifo");
    const std::string held = (m.root / "held").string(), go = (m.root / "go").string();
    two_nodes(m, "node /dev/dri/renderD128\nhold " + held + " " + go + "\nnode *\n");
    Result r = m.client({"forks", "200", "4", "0000:02:00.0", "fork-held", held, go,
                        "/dev/dri/renderD129", "0000:01:00.0"}, TARVIO_CLIENT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "@@ forks 200: 200 same, 0 other, 0 hung\n" +
                         asked("/dev/dri/renderD129", 0, 6) + intel_va + "@@ child " +
                         asked("/dev/dri/renderD129", 0, 6).substr(3) + intel_va + "@@ child " +
                         asked("0000:01:00.0", -EBUSY, 0).substr(3) +
                         "@@ child legacy 4 -> 0\n@@ child ended with 0\n" +
                         asked("0000:01:00.0", 0, 6) + amd_va + "@@ host kept\n");
    EXPECT_NE(m.file("va.log").find("\nHeld\n"), std::string::npos) << m.file("va.log");
    EXPECT_EQ(initialisations(m), 2) << m.file("va.log");
}

TEST(DecoderSelfTest, AnswersAsData)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string lib_rel = "usr" + libpath.substr(4);
    const char *const labels[] = {"--2-test", "--3-test", "--2-test"};
    struct Case {
        const char *what;
        const char *stand_in; // null: the real library; "": none at all
        std::vector<std::pair<unsigned, std::string>> answers; // empty: not loaded
        int left_open;
    };
    const Case cases[] = {
        // The library's own lines (the probe marker) go nowhere near the document.
        {"the installed library", nullptr,
         {{2, ": H264_MAIN,H264_HIGH,"}, {0, ""}, {1, ": VC1_ADVANCED,"}}, 0},
        {"a library that leaves a descriptor open", STAND_IN_LEAKY,
         {{1, ": H264_MAIN,"}, {1, ": OTHER,"}, {1, ": OTHER,"}}, 1},
        {"no library", "", {}, 0},
        {"a library without the entry", STAND_IN_NO_ENTRY, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecMachine m;
        nvidia_vdpau(m, x);
        m.with_vdpau("decoder 7 41 8160 1920 1088\ndecoder 8 41 8160 4096 2304\ndecoder 11 1 8190 2048 2048\n");
        if (c.stand_in && *c.stand_in)
            m.write(lib_rel, slurp(c.stand_in));
        else if (c.stand_in)
            m.hide_usr(libpath.substr(5));
        // The descriptor check's line stays on standard error.
        Machine::TextAndJson b = m.text_and_json({"-d"});
        const Result &text = b.text;
        EXPECT_EQ(b.json.status, 0);
        const nlohmann::json &doc = b.doc;
        ASSERT_TRUE(doc.is_object());
        const nlohmann::json &t = doc["selftest"];
        EXPECT_EQ(t["library"], libpath);
        EXPECT_NE(text.out.find("path:" + libpath + "\n"), std::string::npos);
        if (c.answers.empty()) {
            EXPECT_NE(text.out.find("open( " + libpath + " )fail"), std::string::npos);
            EXPECT_EQ(t["error"]["what"], "dlopen");
            EXPECT_NE(t["error"]["message"].get<std::string>().find("libtarvio"),
                      std::string::npos);
            EXPECT_FALSE(t.contains("answers"));
            continue;
        }
        ASSERT_EQ(t["answers"].size(), 3u);
        const char *const families[] = {"H264", "MPEG2", "VC1"};
        for (size_t i = 0; i < 3; i++) {
            const nlohmann::json &a = t["answers"][i];
            EXPECT_EQ(a["family"], families[i]);
            EXPECT_EQ(a["result"], c.answers[i].first);
            EXPECT_EQ(a["text"], c.answers[i].second);
            EXPECT_NE(text.out.find(std::string(labels[i]) + ": " + std::to_string(c.answers[i].first) +
                                    ", " + c.answers[i].second),
                      std::string::npos)
                << text.out;
        }
        EXPECT_EQ(t["descriptors_left_open"], c.left_open);
        EXPECT_GT(t["time_ms"].get<double>(), 0.0);
        EXPECT_FALSE(t.contains("error"));
    }
}

/* ---- The per-device interface's encoders (tarvio.h) ---- */

namespace {

// The lines of a trace between the markers of tarvio_client's "marked".
int calls_between_markers(const std::string &trace)
{
    const std::vector<std::string> lines = lines_of(trace);
    int begin = -1, end = -1;
    for (int i = 0; i < (int)lines.size(); i++) {
        if (lines[i].find("/tarvio-repeat-begin") != std::string::npos)
            begin = i;
        if (lines[i].find("/tarvio-repeat-end") != std::string::npos)
            end = i;
    }
    return begin < 0 || end < begin ? -1 : end - begin - 1;
}

} // namespace

// The records as a program built against the installed header reads them,
// field by field, through the example client.
TEST(TarvioEncoders, ExampleBuiltAgainstTheInstalledHeaderReadsEveryField)
{
    REQUIRE_NAMESPACE();
    DecMachine m;
    two_nodes(m);
    const std::string exe = (m.root / "tarvio-encoders").string();
    Result c = build_installed_client(std::string(TARVIO_SOURCE_DIR) + "/examples/tarvio-encoders.c", exe);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    Result r = m.run({exe, "/dev/dri/renderD128", "0000:02:00.0", "0000:09:00.0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string amd = "tarvio-encoders: 0000:01:00.0 /dev/dri/renderD128 VA-API: ";
    const std::string intel = "tarvio-encoders: 0000:02:00.0 /dev/dri/renderD129 VA-API: ";
    EXPECT_EQ(r.out,
              amd + "H.264 High, full-power, 8-bit 4:2:0, up to 4096x2304, rate control CBR VBR CQP (Mesa fake /dev/dri/renderD128)\n" +
              amd + "HEVC Main, low-power, 8-bit 4:2:0, up to 8192x4352, rate control CBR CQP (Mesa fake /dev/dri/renderD128)\n" +
              amd + "HEVC Main 10, low-power, 10-bit 4:2:0, up to 7680x4320, rate control NONE CBR VBR VCM CQP "
                    "VBR_CONSTRAINED ICQ MB CFS PARALLEL QVBR AVBR TCBRC (Mesa fake /dev/dri/renderD128)\n" +
              amd + "H.264 Main, full-power, 8-bit 4:2:0, up to 0x0, rate control not named (Mesa fake /dev/dri/renderD128)\n" +
              intel + "JPEG Baseline, picture, 8-bit 4:4:4, up to 16384x16384, rate control NONE (Intel fake /dev/dri/renderD129)\n" +
              intel + "HEVC Main, full-power, 8-bit 4:2:0, up to 8192x0, rate control CQP (Intel fake /dev/dri/renderD129)\n" +
              intel + "H.264 Constrained Baseline, low-power, 8-bit 4:2:0, up to 4096x4096, rate control CBR VBR ICQ QVBR (Intel fake /dev/dri/renderD129)\n" +
              "tarvio-encoders: 0000:09:00.0: no display controller at that address or render node\n");
}

// A repeated encoding question, named either way, makes no system call.
TEST(TarvioEncoders, RepeatedQuestionsMakeNoSystemCall)
{
    REQUIRE_NAMESPACE();
    if (std::string(TARVIO_TEST_SANITIZE_FLAGS) != "")
        GTEST_SKIP() << "the sanitizers' allocator maps memory of its own; the plain build counts";
    if (under_emulator())
        GTEST_SKIP() << "strace sees the emulator's own system calls; a native run counts";
    if (run_capture({"sh", "-c", "command -v strace"}).status != 0)
        GTEST_SKIP() << "strace is not installed";
    for (const char *q : {"enc:all", "enc:/dev/dri/renderD128", "enc:0000:02:00.0"}) {
        SCOPED_TRACE(q);
        DecMachine m;
        two_nodes(m);
        const std::string trace = (m.root / "trace").string();
        Result r = m.run({"strace", "-f", "-qq", "-o", trace, TARVIO_CLIENT, libpath, "marked", "1000", q});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" -> 0 "), std::string::npos) << r.out;
        EXPECT_EQ(calls_between_markers(m.file("trace")), 0) << m.file("trace");
    }
}

/* ---- The same cases for each question a client asks ---- */

namespace {

// The questions: the decoding question of the first interface (decoder.h),
// and the per-device interface's decoding and encoding questions (tarvio.h).
enum class Question { legacy, decode, encode };

const char *name_of(Question q)
{
    switch (q) {
    case Question::legacy:
        return "legacy";
    case Question::decode:
        return "decode";
    case Question::encode:
        return "encode";
    }
    return "unknown";
}

// How GoogleTest names the question in the test's name and its listing.
void PrintTo(Question q, std::ostream *out) { *out << name_of(q); }
std::string question_name(const ::testing::TestParamInfo<Question> &info) { return name_of(info.param); }

class PerDeviceQuestions : public ::testing::TestWithParam<Question> {};
class EveryQuestion : public ::testing::TestWithParam<Question> {};

} // namespace

// A driver that asks the library while the library's probe runs in it, on
// the same thread, deadlocks nothing and starts no second probe inside the
// first; the outer question gets its full answer. The first interface
// answers such a caller "nothing known", the per-device interface -EBUSY,
// whichever question the driver asks.
TEST_P(EveryQuestion, DriverCallingBackDuringTheProbe)
{
    REQUIRE_NAMESPACE();
    // The first interface asks only where there is a display.
    std::unique_ptr<XServer> display;
    if (GetParam() == Question::legacy) {
        display = std::make_unique<XServer>();
        REQUIRE_X(*display);
    }
    const std::string h264 = answer(4, 1, 4, 1920, 1080, 0, 0, ": H264_MAIN,");
    struct Case {
        std::function<void(DecMachine &)> machine;
        std::vector<std::string> cmds;
        std::string program;
        std::string out; // the first interface's client: its body()
        std::string said; // in the driver's log
        int inits;
    };
    const std::map<Question, Case> cases = {
        {Question::legacy,
         {[&](DecMachine &m) {
              m.with_x(*display);
              m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
              m.with_va("profile H264Main VLD\nsurface H264Main MaxWidth=1920 MaxHeight=1080\n"
                        "reenter 4\n");
          },
          {"q", "4", "q", "4"}, DECODER_CLIENT, x11_line + magic + h264 + h264, "Reenter 4 -> 0\n",
          1}},
        {Question::decode,
         {[](DecMachine &m) { two_nodes(m, "node /dev/dri/renderD128\nreenter_devices\nnode *\n"); },
          {"ask", "all"}, TARVIO_CLIENT, asked("all", 0, 12) + amd_va + intel_va + "@@ host kept\n",
          "ReenterDevices -> -16 0\n", 2}},
        {Question::encode,
         {[](DecMachine &m) {
              two_nodes(m, "node /dev/dri/renderD128\nreenter_devices\nreenter_devices encoders\n"
                           "node *\n");
          },
          {"ask", "enc:all"}, TARVIO_CLIENT,
          asked("enc:all", 0, 7) + amd_enc + intel_enc + "@@ host kept\n",
          "ReenterDevices -> -16 0\nReenterEncoders -> -16 0\n", 2}},
    };
    const Case &c = cases.at(GetParam());
    DecMachine m;
    c.machine(m);
    // A deadlock would wait for ever.
    Result r = m.client(c.cmds, c.program, libpath, 30);
    if (GetParam() == Question::legacy) {
        expect_clean(r);
        EXPECT_EQ(body(r), c.out);
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    const std::string log = m.file("va.log");
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(initialisations(m), c.inits) << log;
    EXPECT_EQ(count_of(log, "Initialize"), (size_t)c.inits) << log;
}

INSTANTIATE_TEST_SUITE_P(Questions, EveryQuestion,
                         ::testing::Values(Question::legacy, Question::decode, Question::encode),
                         question_name);

// Each device answers from its own node, asked as a whole machine, by PCI
// address or by node; the library prints nothing even where libva would,
// leaves the host as it was, holds only close-on-exec descriptors while it
// asks, and asks each node once for each question however often it comes.
// Each question makes only its own configurations, each made once and
// destroyed again: the refused one asked for once, the twice-listed one made
// once. The decoding question, asked after the encoding one, answers as it
// did before encoders were known.
TEST_P(PerDeviceQuestions, TwoNodesAnswerEachForItsDevice)
{
    REQUIRE_NAMESPACE();
    struct Case {
        std::vector<std::string> cmds;
        std::string out;
        int inits;
        std::vector<std::pair<std::string, size_t>> said; // in the driver's log, how often
    };
    const std::string all = asked("all", 0, 12) + amd_va + intel_va;
    const std::string enc_all = asked("enc:all", 0, 7) + amd_enc + intel_enc;
    const std::map<Question, Case> cases = {
        {Question::decode,
         {{"ask", "all", "ask", "0000:01:00.0", "ask", "/dev/dri/renderD129", "ask", "0000:02:00.0",
           "ask", "all"},
          all + asked("0000:01:00.0", 0, 6) + amd_va + asked("/dev/dri/renderD129", 0, 6) +
              intel_va + asked("0000:02:00.0", 0, 6) + intel_va + all + "@@ host kept\n",
          2,
          // Only decoding configurations are made.
          {{"Terminate", 2}, {"EncSlice ->", 0}}}},
        {Question::encode,
         {{"ask", "enc:all", "ask", "enc:0000:01:00.0", "ask", "enc:/dev/dri/renderD129", "ask",
           "all", "ask", "enc:all", "ask", "0000:02:00.0"},
          enc_all + asked("enc:0000:01:00.0", 0, 4) + amd_enc +
              asked("enc:/dev/dri/renderD129", 0, 3) + intel_enc + all + enc_all +
              asked("0000:02:00.0", 0, 6) + intel_va + "@@ host kept\n",
          // Each node once for each question.
          4,
          {{"Terminate", 4},
           {"CreateConfig H264ConstrainedBaseline EncSlice -> 13", 1},
           {"CreateConfig H264ConstrainedBaseline EncSliceLP -> 0", 1}}}},
    };
    const Case &c = cases.at(GetParam());
    DecMachine m;
    two_nodes(m, "fds " + (m.root / "fds").string() + "\n");
    RunOptions talkative;
    talkative.env = {"LIBVA_MESSAGING_LEVEL=2"};
    Result r = m.client(c.cmds, TARVIO_CLIENT, libpath, talkative);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    const std::string log = m.file("va.log");
    EXPECT_EQ(initialisations(m), c.inits) << log;
    for (const auto &s : c.said)
        EXPECT_EQ(count_of(log, s.first), s.second) << s.first << "\n" << log;
    EXPECT_EQ(count_of(log, "CreateConfig") -
                  count_of(log, "CreateConfig H264ConstrainedBaseline EncSlice -> 13"),
              count_of(log, "DestroyConfig"))
        << log;
    std::istringstream in(m.file("fds"));
    int fd, held = 0;
    std::string flags, target;
    while (in >> fd >> flags && std::getline(in, target)) {
        held += target.find("/dev/dri/renderD") != std::string::npos;
        if (fd > 2) {
            EXPECT_TRUE(std::stoul(flags, nullptr, 8) & 02000000)
                << "descriptor " << fd << " (" << target << ") survives exec";
        }
    }
    EXPECT_EQ(held, c.inits) << m.file("fds");
}

// Questions that name no device, or nothing at all, and the names. Every
// display controller counts, more than the tool's table of four too; a
// device of another class is none. A device without a working interface
// answers -EIO, and a failing node leaves the other device's answer whole.
TEST_P(PerDeviceQuestions, QuestionsThatNameNoDeviceNullsAndNames)
{
    REQUIRE_NAMESPACE();
    std::string enc_names;
    const char *const entrypoints[] = {"unknown", "unknown", "full-power", "low-power", "picture", "unknown"};
    for (int v = -1; v <= 4; v++)
        enc_names += "@@ entrypoint " + std::to_string(v) + " " + entrypoints[v + 1] + "\n";
    const char *const modes[] = {"NONE", "CBR", "VBR", "VCM", "CQP", "VBR_CONSTRAINED", "ICQ", "MB",
                                 "CFS", "PARALLEL", "QVBR", "AVBR", "TCBRC", "unknown"};
    char hex[16];
    for (unsigned k = 0; k < 14; k++) {
        snprintf(hex, sizeof hex, "%#x", 1u << k);
        enc_names += "@@ rate control " + std::string(hex) + " " + modes[k] + "\n";
    }
    struct Case {
        std::function<void(DecMachine &)> machine;
        std::vector<std::string> cmds;
        std::string out;
        int inits; // -1: not counted
    };
    const std::map<Question, Case> cases = {
        {Question::decode,
         {[](DecMachine &m) {
              two_nodes(m);
              for (const char *addr : {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"})
                  m.add_pci({addr, 0x10de, 0x1c82, 0x030200, "nouveau"});
              m.add_pci({"0000:06:00.0", 0x10de, 0x0fb9, 0x040300, "snd_hda_intel"});
              m.write("pci/0000:06:00.0/drm/renderD130/dev", "226:130\n");
          },
          {"ask", "0000:05:00.0", "ask", "0000:06:00.0", "ask", "0000:09:00.0", "ask",
           "/dev/dri/renderD140", "ask", "0000:01:00", "ask", "renderD128", "ask", "0000:01:00.8",
           "ask", "0000:01:00.0x", "nulls", "names"},
          asked("0000:05:00.0", -EIO, 0) + asked("0000:06:00.0", -ENODEV, 0) +
              asked("0000:09:00.0", -ENODEV, 0) + asked("/dev/dri/renderD140", -ENODEV, 0) +
              asked("0000:01:00", -EINVAL, 0) + asked("renderD128", -EINVAL, 0) +
              asked("0000:01:00.8", -EINVAL, 0) + asked("0000:01:00.0x", -EINVAL, 0) +
              "@@ nulls -22 0 -22 null\n"
              "@@ null record: at=null pci=[] node=[] driver=[] profile=[] 0 0 0 0 0x0\n"
              "@@ codec 0 unknown\n@@ codec 1 MPEG-1\n@@ codec 2 MPEG-2\n"
              "@@ codec 3 MPEG-4 Part 2\n@@ codec 4 H.263\n@@ codec 5 H.264\n"
              "@@ codec 6 VC-1\n@@ codec 7 HEVC\n@@ codec 8 VP8\n@@ codec 9 VP9\n"
              "@@ codec 10 AV1\n@@ codec 11 JPEG\n@@ codec 12 VVC\n@@ codec 13 unknown\n"
              "@@ api 0 unknown / chroma unknown\n@@ api 1 VA-API / chroma 4:0:0\n"
              "@@ api 2 VDPAU / chroma 4:2:0\n@@ api 3 unknown / chroma 4:2:2\n"
              "@@ chroma 4 4:4:4, -1 unknown\n"
              "@@ error 0 success\n"
              "@@ error -22 invalid argument: a null list or count, or a device text of neither form\n"
              "@@ error -19 no display controller at that address or render node\n"
              "@@ error -5 the device offers no working video interface\n"
              "@@ error -12 out of memory\n"
              "@@ error -16 called from inside a video driver while the library asks that "
              "driver, or in a child forked while another thread asked the drivers\n"
              "@@ error -1234 unknown\n"
              "@@ host kept\n",
          // Nothing that names no device opens one.
          0}},
        {Question::encode,
         {[](DecMachine &m) {
              two_nodes(m, "node /dev/dri/renderD128\nfail Initialize 1\nnode *\n");
              m.add_pci({"0000:05:00.0", 0x10de, 0x1c82, 0x030200, "nouveau"});
              m.add_pci({"0000:06:00.0", 0x10de, 0x0fb9, 0x040300, "snd_hda_intel"});
          },
          {"ask", "enc:0000:01:00.0", "ask", "enc:all", "ask", "enc:0000:05:00.0", "ask",
           "enc:0000:06:00.0", "ask", "enc:/dev/dri/renderD140", "ask", "enc:renderD128", "ask",
           "enc:0000:01:00.8", "enc-nulls", "enc-names"},
          asked("enc:0000:01:00.0", -EIO, 0) + asked("enc:all", 0, 3) + intel_enc +
              asked("enc:0000:05:00.0", -EIO, 0) + asked("enc:0000:06:00.0", -ENODEV, 0) +
              asked("enc:/dev/dri/renderD140", -ENODEV, 0) + asked("enc:renderD128", -EINVAL, 0) +
              asked("enc:0000:01:00.8", -EINVAL, 0) +
              "@@ enc-nulls -22 0 -22 null\n"
              "@@ null encoder: at=null pci=[] node=[] driver=[] profile=[] 0 0 0 0 0 0x0 0\n" +
              enc_names + "@@ rate control 0 unknown, 0x6 unknown\n@@ host kept\n",
          -1}},
    };
    const Case &c = cases.at(GetParam());
    DecMachine m;
    c.machine(m);
    Result r = m.client(c.cmds, TARVIO_CLIENT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    if (c.inits >= 0) {
        EXPECT_EQ(initialisations(m), c.inits);
    }
}

// The tool's document holds the question's answer for the whole machine,
// record for record as a client of the library gets it, its member in its
// place among the others; a machine without display controllers has no
// records, and no failure either. The VDPAU decoding records belong to
// neither board: their address is null, which the schema check of json_of
// must accept.
TEST_P(PerDeviceQuestions, ToolDocumentHoldsTheLibrarysRecords)
{
    REQUIRE_NAMESPACE();
    struct Case {
        const char *member;
        bool display; // an X server and the VDPAU driver's decoders
        std::vector<std::string> cmds;
        std::string after;              // the client's output after the member's records
        std::vector<const char *> texts; // the record's fields of text, in the client's order
        size_t records;
        size_t decoders;
        std::vector<const char *> order; // of the document's members
    };
    const std::map<Question, Case> cases = {
        {Question::decode,
         {"decoders", true, {"ask", "all"}, "@@ host kept\n",
          {"pci_address", "render_node", "api", "codec", "profile", "bit_depth", "chroma", "size",
           "driver"},
          18, 18, {"\"tool\":", "\"devices\":", "\"decoders\":"}}},
        {Question::encode,
         {"encoders", false, {"ask", "enc:all", "ask", "all"},
          asked("all", 0, 12) + amd_va + intel_va + "@@ host kept\n",
          {"pci_address", "render_node", "api", "codec", "profile", "entrypoint", "bit_depth",
           "chroma", "size", "rate_control", "driver"},
          7, 12,
          // The member follows the decoders, as the last one of this run.
          {"\"tool\":", "\"devices\":", "\"decoders\":", "\"encoders\":"}}},
    };
    const Case &c = cases.at(GetParam());
    std::unique_ptr<XServer> x;
    DecMachine m;
    two_nodes(m);
    if (c.display) {
        x = std::make_unique<XServer>();
        REQUIRE_X(*x);
        m.with_x(*x);
        m.with_vdpau(vdpau_decoders);
    }
    Result client = m.client(c.cmds, TARVIO_CLIENT);
    ASSERT_EQ(client.status, 0) << client.err;
    Result r = m.tool({"--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    nlohmann::json doc = json_of(r);
    ASSERT_TRUE(doc.is_object());
    const nlohmann::json &records = doc[c.member];
    std::string lines = asked(GetParam() == Question::encode ? "enc:all" : "all", 0, records.size());
    for (const nlohmann::json &d : records) {
        if (d["api"] == "VDPAU") {
            EXPECT_TRUE(d["pci_address"].is_null()) << d;
            EXPECT_FALSE(d.contains("render_node")) << d;
        }
        // The client's fields, "|" between them; the library's empty text for
        // no address, which only a VDPAU record may have.
        auto number = [&](const char *key) { return std::to_string(d.value(key, 0u)); };
        std::string line;
        for (const char *key : c.texts) {
            const std::string k = key;
            std::string field;
            if (k == "size") {
                field = number("max_width") + "x" + number("max_height");
            } else if (k == "bit_depth") {
                field = number("bit_depth");
            } else if (k == "rate_control") {
                for (const nlohmann::json &mode : d[key])
                    field += (field.empty() ? "" : ",") + mode.get<std::string>();
            } else if (d.contains(key) && d[key].is_string()) {
                field = d[key].get<std::string>();
            } else {
                EXPECT_EQ(d["api"], "VDPAU") << key << " missing from " << d;
            }
            line += (line.empty() ? "@@   " : "|") + field;
        }
        lines += line + "\n";
    }
    EXPECT_EQ(lines + c.after, client.out);
    EXPECT_EQ(records.size(), c.records) << records;
    EXPECT_EQ(doc["decoders"].size(), c.decoders) << doc["decoders"];
    size_t at = 0;
    for (const char *member : c.order) {
        const size_t next = r.out.find(member);
        EXPECT_TRUE(next != std::string::npos && next >= at) << member << " out of order: " << r.out;
        at = next;
    }

    Machine empty;
    doc = json_of(empty.tool({"--json"}));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc[c.member], nlohmann::json::array());
}

INSTANTIATE_TEST_SUITE_P(Questions, PerDeviceQuestions,
                         ::testing::Values(Question::decode, Question::encode), question_name);
