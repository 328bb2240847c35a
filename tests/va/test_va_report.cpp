// SPDX-License-Identifier: MIT
// The VA-API report (-a) and its two smaller listings, line for line
// against the fake driver's description, through the real libva on an X
// server; every failure path with its result code, and the driver's view of
// what was created and released.

#include "va_machine.h"

#include <va/va.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace tarvio_test;

namespace {

const std::string opened_x11 = "vestra-tarvio: g_display_name: 'x11'\n";
// Ends with the heading, so a case that expects H alone is one where the walk stopped after the
// heading and before its first pair. The driver name is what the fake driver reports when its
// description sets no vendor.
const std::string H = "vestra-tarvio: VA-API version: " + std::to_string(VA_MAJOR_VERSION) + "." +
                      std::to_string(VA_MINOR_VERSION) + " \n" +
                      "vestra-tarvio: va Driver version: fake VA driver\n"
                      "vestra-tarvio: Supported profile and entrypoints\n";
const std::string waring = "waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED";

// Head of a report line: position, profile and entrypoint in their columns.
std::string head(int i, const std::string &profile, const std::string &entrypoint)
{
    std::string p = "VAProfile" + profile, e = "VAEntrypoint" + entrypoint;
    return "\t" + std::to_string(i) + ",   " + p + std::string(32 - p.size(), ' ') + " <-->\t" + e +
           std::string(21 - e.size(), ' ') + " ,";
}

// A line of the profile name listing.
std::string name_line(const std::string &profile, const std::string &entrypoint)
{
    std::string p = "VAProfile" + profile;
    return "      " + p + std::string(32 - p.size(), ' ') + ":\tVAEntrypoint" + entrypoint + "\n";
}

std::string error_line(const std::string &call, VAStatus status)
{
    return call + " failed with error code " + std::to_string(status) + " (" + vaErrorStr(status) +
           "),exit\n";
}

int count(const std::string &text, const std::string &what)
{
    // Moves on by one character after each hit, so what is counted is every position where the
    // text starts.
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Runs the steps between two descriptor counts; the counts must agree (the
// display and its connection were released) and are taken out of err.
Result check_between_fds(VaMachine &m, const std::vector<std::string> &steps)
{
    // For {"report"} the helper is run with "fds", "report", "fds", so both counts come from the
    // same process.
    std::vector<std::string> all = {"fds"};
    all.insert(all.end(), steps.begin(), steps.end());
    all.push_back("fds");
    Result r = m.check(all);
    std::string err, line, first;
    std::istringstream in(r.err);
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.rfind("fds=", 0) == 0) {
            // The first count becomes the reference. Whole lines are compared, since only equality
            // matters and not the number itself.
            if (seen++ == 0)
                first = line;
            else
                EXPECT_EQ(line, first) << "descriptors left open";
            continue;
        }
        err += line + "\n";
    }
    // Two counts must have been seen. A helper that ended early would leave only one, and the
    // comparison above would then not have run at all.
    EXPECT_EQ(seen, 2) << r.err;
    r.err = err;
    return r;
}

// The driver saw every configuration it made destroyed and was terminated.
void expect_released(const std::string &log)
{
    // Counts only configurations the driver granted. A refused one is logged with another status,
    // has nothing to destroy, and must not be expected among the DestroyConfig lines.
    int made = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CreateConfig", 0) == 0 && line.find("-> 0 ") != std::string::npos)
            made++;
    EXPECT_EQ(count(log, "DestroyConfig"), made) << log;
    // "Terminate\n" is ten characters. On a shorter log the subtraction below would wrap and
    // substr would throw, so the helper returns here instead.
    ASSERT_GE(log.size(), 10u) << log;
    EXPECT_EQ(log.substr(log.size() - 10), "Terminate\n") << log;
}

// Each profile takes another path through the report. H264Main has two entrypoints, None is left
// out, VC1Main is passed over because its query fails with 12, and MPEG2Main has no entrypoints.
// HEVCMain10 gives only maximum sizes, in reverse order, and JPEGBaseline gives attributes that
// are not sizes.
const std::string listing_desc = "profile H264Main VLD EncSlice\n"
                                 "profile None VideoProc\n"
                                 "profile VC1Main VLD\n"
                                 "profile MPEG2Main\n"
                                 "profile HEVCMain10 VLD\n"
                                 "profile JPEGBaseline VLD\n"
                                 "surface H264Main MinWidth=16 MaxWidth=4096 PixelFormat=0x3231564e "
                                 "MinHeight=16 MaxHeight=2304\n"
                                 "surface HEVCMain10 MaxHeight=4320 MaxWidth=8192\n"
                                 "surface JPEGBaseline PixelFormat=0x3231564e MemoryType=1\n"
                                 "fail QueryConfigEntrypoints 12 VC1Main\n";

// The leading number is the profile's index in the driver's list, counting those passed over:
// HEVCMain10 is 4 because None, VC1Main and MPEG2Main hold 1 to 3. Both entrypoints of H264Main
// carry 0. JPEGBaseline has no sizes, so its line ends after the comma.
const std::string listing_lines =
    "\t0,   VAProfileH264Main                <-->\tVAEntrypointVLD       ,"
    "MinWidth: 16    ,MaxWidth: 4096  ,MinHeight: 16    ,MaxHeight: 2304  ,\n"
    "\t0,   VAProfileH264Main                <-->\tVAEntrypointEncSlice  ,"
    "MinWidth: 16    ,MaxWidth: 4096  ,MinHeight: 16    ,MaxHeight: 2304  ,\n"
    "\t4,   VAProfileHEVCMain10              <-->\tVAEntrypointVLD       ,"
    "MaxHeight: 4320  ,MaxWidth: 8192  ,\n"
    "\t5,   VAProfileJPEGBaseline            <-->\tVAEntrypointVLD       ,\n";

} // namespace

TEST(VaReport, ToolPrintsTheReportAfterTheTable)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    VaMachine m(listing_desc);
    m.with_x(x);
    Result r = m.tool({"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Exact comparison of the whole output, so a line for one of the skipped profiles or any stray
    // text would fail it.
    EXPECT_EQ(r.out, empty_table + opened_x11 + H + listing_lines);
    expect_released(m.file("va.log"));
}

// The driver chooses its vendor string: what a terminal would act on in it
// (control bytes, C1 controls raw or encoded, bidi overrides, invalid
// UTF-8) is shown as '?', an accented letter as it is.
TEST(VaReport, VendorStringReachesTheTerminalAsPrintableText)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // Each offending character gives one mark, not each byte. After the x come a control byte, an
    // encoded C1 control, a raw one, a bidi override and an invalid byte: eight bytes, five marks.
    // The escape before the bracket gives the first mark.
    VaMachine m("vendor Mesa\x1b]0;x\x07\xc2\x9b\x9b\xe2\x80\xae\xff caf\xc3\xa9\n");
    m.with_x(x);
    Result r = m.tool({"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("vestra-tarvio: va Driver version: Mesa?]0;x????? caf\xc3\xa9\n"),
              std::string::npos)
        << r.out;
}

TEST(VaReport, LinesAndResultCodes)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string h264 = "profile H264Main VLD\n";
    // PixelFormat=1*12 makes the driver report more attributes than the first list has room for.
    // The size limits stand on either side of it, so both show up only if the second query returns
    // the whole list.
    const std::string many = "image_formats 2\nsurface H264Main MaxWidth=1920 PixelFormat=1*12 "
                             "MaxHeight=1080\n";
    // `result` is the code the report function returns, which the helper prints; the helper's own
    // exit status stays 0 in each case. An `out` without a final newline belongs to a walk that
    // ended in the middle of a pair's line.
    struct Case {
        const char *what;
        std::string desc;
        std::string out; // after the back-end's line
        std::string err;
        int result;
    } cases[] = {
        {"full listing", listing_desc, H + listing_lines, "", 0},
        {"attribute list grown once", h264 + many,
         H + head(0, "H264Main", "VLD") + waring + "MaxWidth: 1920  ,MaxHeight: 1080  ,\n", "", 0},
        {"driver with no image formats", h264 + "profile HEVCMain VLD\nimage_formats 0\n",
         H + head(0, "H264Main", "VLD"), "", 0},
        {"initialisation fails", h264 + "fail Initialize 1\n", "", error_line("vaInitialize", 1),
         3},
        {"profile query fails", h264 + "fail QueryConfigProfiles 2\n", H,
         error_line("vaQueryConfigProfiles", 2), 6},
        {"entrypoint query fails", h264 + "profile HEVCMain VLD\nfail QueryConfigEntrypoints 1 HEVCMain\n",
         H + head(0, "H264Main", "VLD") + "\n", error_line("vaQueryConfigEntrypoints", 1), 4},
        {"configuration refused", "profile H264Main VLD EncSlice\nfail CreateConfig 13 H264Main\n",
         H + head(0, "H264Main", "VLD"), error_line("vaCreateConfig()", 13), 5},
        {"attribute query fails", h264 + "fail QuerySurfaceAttributes 1\n",
         H + head(0, "H264Main", "VLD"), error_line("vaQuerySurfaceAttributes()", 1), 6},
        {"attribute list still too short", h264 + many + "need H264Main 13\n",
         H + head(0, "H264Main", "VLD") + waring,
         error_line("vaQuerySurfaceAttributes()", VA_STATUS_ERROR_MAX_NUM_EXCEEDED), 6},
        {"more profiles than announced",
         h264 + "profile HEVCMain VLD\nmax_profiles 1\n", H + head(0, "H264Main", "VLD") + "\n", "",
         0},
        {"more entrypoints than announced", "profile H264Main VLD EncSlice\nmax_entrypoints 1\n",
         H + head(0, "H264Main", "VLD") + "\n", "", 0},
        // Counts far beyond the room: read past it, the lines would show
        // whatever follows the list, or the report would crash.
        {"more attributes than the room", h264 + "surface H264Main MaxWidth=1920 MaxHeight=1080\n"
                                                   "overcount H264Main 0x8000000\n",
         H + head(0, "H264Main", "VLD") + "MaxWidth: 1920  ,MaxHeight: 1080  ,\n", "", 0},
        {"more attributes than the grown room", h264 + many + "overcount H264Main 0x8000000\n",
         H + head(0, "H264Main", "VLD") + waring + "MaxWidth: 1920  ,MaxHeight: 1080  ,\n", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, so va.log holds this case's calls only and the release
        // check cannot count those of another.
        VaMachine m(c.desc);
        m.with_x(x);
        Result r = check_between_fds(m, {"report"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, opened_x11 + c.out);
        EXPECT_EQ(r.err, c.err + "result=" + std::to_string(c.result) + "\n");
        // Code 3 stands for a failed vaInitialize in this table. The driver never came up then, so
        // its log need not end with Terminate.
        if (c.result != 3)
            expect_released(m.file("va.log"));
    }
}

TEST(VaReport, GrownListTheDriverNeverGets)
{
    REQUIRE_NAMESPACE();
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    // Stays 0 when the file cannot be read, so the test runs unless the kernel is known to grant
    // any request.
    int mode = 0;
    policy >> mode;
    if (mode == 1)
        GTEST_SKIP() << "the kernel grants any allocation here (overcommit_memory=1)";
    XServer x;
    REQUIRE_X(x);
    // About 100 GB of attributes: more than the machine will hand out.
    VaMachine m("profile H264Main VLD\nprofile HEVCMain VLD\nimage_formats 2\n"
                "surface H264Main PixelFormat=1*20\nneed H264Main 0xffffffff\n");
    m.with_x(x);
    // Under AddressSanitizer an oversized request would abort the process by default. With this
    // setting malloc returns null there too, and the report's own handling is what gets tested.
    m.env.push_back("ASAN_OPTIONS=allocator_may_return_null=1");
    Result r = m.check({"report"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The walk ends at the failed allocation: the first line stays open after "waring", HEVCMain
    // is not reached, and the result is still 0. The configuration already made has to be
    // destroyed all the same.
    EXPECT_EQ(r.out, opened_x11 + H + head(0, "H264Main", "VLD") + waring);
    EXPECT_EQ(r.err, "result=0\n");
    expect_released(m.file("va.log"));
}

TEST(VaReport, ProfileNameListing)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // `result` also covers the caller's buffer, which ends up with the last name listed and a
    // comma. It stays untouched when nothing was listed, and keeps the names so far when a later
    // query fails: VAProfileH264Main, when HEVCMain is the one that fails.
    struct Case {
        const char *what;
        std::string desc;
        std::string out, err; // err without the result line
        std::string result;
    } cases[] = {
        {"pairs listed, None included, last name kept",
         "profile H264Main VLD EncSlice\nprofile None VideoProc\nprofile VC1Main VLD\n"
         "profile HEVCMain VLD\nfail QueryConfigEntrypoints 12 VC1Main\n",
         name_line("H264Main", "VLD") +
         name_line("H264Main", "EncSlice") +
         name_line("None", "VideoProc") +
         name_line("HEVCMain", "VLD"),
         "", "0 buffer=VAProfileHEVCMain,"},
        {"nothing listed", "profile VC1Main VLD\nprofile MPEG2Main\nfail QueryConfigEntrypoints 12 VC1Main\n",
         "", "", "0 buffer=untouched"},
        {"initialisation fails", "fail Initialize 1\n", "", error_line("vaInitialize", 1),
         "3 buffer=untouched"},
        {"profile query fails", "fail QueryConfigProfiles 2\n", "",
         error_line("vaQueryConfigProfiles", 2), "6 buffer=untouched"},
        {"entrypoint query fails", "profile H264Main VLD\nprofile HEVCMain VLD\n"
                                   "fail QueryConfigEntrypoints 1 HEVCMain\n",
         name_line("H264Main", "VLD"),
         error_line("vaQueryConfigEntrypoints", 1), "4 buffer=VAProfileH264Main,"},
        {"more profiles and entrypoints than announced",
         "profile H264Main VLD EncSlice\nprofile HEVCMain VLD\nmax_profiles 1\nmax_entrypoints 1\n",
         name_line("H264Main", "VLD"), "", "0 buffer=VAProfileH264Main,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VaMachine m(c.desc);
        m.with_x(x);
        Result r = check_between_fds(m, {"names"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, opened_x11 + c.out);
        EXPECT_EQ(r.err, c.err + "result=" + c.result + "\n");
        std::string log = m.file("va.log");
        // The names need no configuration, so the driver must not be asked for one. The release
        // check below then expects no DestroyConfig either, and in effect tests that the driver
        // was terminated.
        EXPECT_EQ(log.find("CreateConfig"), std::string::npos) << log;
        if (c.desc.find("fail Initialize") == std::string::npos)
            expect_released(log);
    }
}

TEST(VaReport, MaxNumberIsTheEntrypointMaximum)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // The two maxima differ, 5 and 7, so returning the profile maximum by mistake would be
    // noticed. When initialisation fails the answer is 0, with the error line before it.
    struct Case {
        std::string desc, err;
    } cases[] = {
        {"profile H264Main VLD\nprofile HEVCMain VLD\nmax_profiles 5\nmax_entrypoints 7\n",
         "result=7\n"},
        {"max_entrypoints 7\nfail Initialize 1\n",
         error_line("vaInitialize", 1) + "result=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        VaMachine m(c.desc);
        m.with_x(x);
        Result r = check_between_fds(m, {"maxnum"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, opened_x11);
        EXPECT_EQ(r.err, c.err);
        if (c.desc.find("fail") == std::string::npos)
            expect_released(m.file("va.log"));
    }
}

namespace {

// The pairs of the text report as the document holds them: position,
// profile, entrypoint and each size field the line shows.
nlohmann::json pairs_of_text(const std::string &out)
{
    nlohmann::json pairs = nlohmann::json::array();
    for (const std::string &line : lines_of(out)) {
        // Only pair lines begin with a tab. This passes over the table, the version lines and the
        // heading.
        if (line.empty() || line[0] != '\t')
            continue;
        nlohmann::json p;
        size_t comma = line.find(',');
        // In "\t4,   VAProfile..." the first comma is at index 2, so the slice from 1 of length 1
        // is "4".
        p["position"] = std::stoi(line.substr(1, comma - 1));
        std::istringstream words(line.substr(comma + 1));
        std::string profile, arrow, entrypoint;
        // Reading by words drops the column padding. The report puts a space before the comma that
        // follows the entrypoint, so the comma does not stick to the name.
        words >> profile >> arrow >> entrypoint;
        p["profile"] = profile;
        p["entrypoint"] = entrypoint;
        const std::pair<const char *, const char *> fields[] = {
            {"MinWidth: ", "min_width"}, {"MinHeight: ", "min_height"},
            {"MaxWidth: ", "max_width"}, {"MaxHeight: ", "max_height"}};
        for (const auto &f : fields) {
            // A size missing from the line adds no key, so the comparison also fails if the
            // document shows a limit the text does not. stoi stops at the padding, so "4096  ,"
            // gives 4096.
            size_t at = line.find(f.first);
            if (at != std::string::npos)
                p[f.second] = std::stoi(line.substr(at + strlen(f.first)));
        }
        pairs.push_back(p);
    }
    return pairs;
}

} // namespace

TEST(VaReport, FactsAsData)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string h264 = "profile H264Main VLD\n";
    // `code` is the VA status of the failed call, with two exceptions: a driver without image
    // formats has an error entry with code 0, and with no display there is no VA status, so it
    // carries 3, the code va_exit_status gives for that end.
    struct Case {
        const char *what;
        std::string desc;
        const char *failed; // the error's what, or null
        int code;
        bool display = true;
    } cases[] = {
        {"full listing", listing_desc, nullptr, 0},
        {"attribute list grown once", h264 + "image_formats 2\nsurface H264Main MaxWidth=1920 "
                                             "PixelFormat=1*12 MaxHeight=1080\n", nullptr, 0},
        {"driver with no image formats", h264 + "profile HEVCMain VLD\nimage_formats 0\n",
         "vaMaxNumImageFormats", 0},
        {"initialisation fails", h264 + "fail Initialize 1\n", "vaInitialize", 1},
        {"profile query fails", h264 + "fail QueryConfigProfiles 2\n", "vaQueryConfigProfiles", 2},
        {"configuration refused", "profile H264Main VLD EncSlice\nfail CreateConfig 13 H264Main\n",
         "vaCreateConfig()", 13},
        {"attribute query fails", h264 + "fail QuerySurfaceAttributes 1\n",
         "vaQuerySurfaceAttributes()", 1},
        {"no display at all", h264, "va_open_display", 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VaMachine m(c.desc);
        if (c.display)
            m.with_x(x);
        // The run ends as the text report's does, and says the same on
        // standard error.
        Machine::TextAndJson b = m.text_and_json({"-a"});
        const Result &text = b.text;
        EXPECT_EQ(b.json.status, c.display ? 0 : 1);
        const nlohmann::json &doc = b.doc;
        // Fatal, because the lookups below index the document by key and make sense only on an
        // object.
        ASSERT_TRUE(doc.is_object());
        const nlohmann::json &va = doc["vaapi"];
        // The text run decides what the document has to hold. Without a version line, as after a
        // failed initialisation or with no display, the version and the pairs must be absent
        // rather than empty. Otherwise the pairs have to match the text, including those found
        // before a later failure.
        if (text.out.find(" VA-API version: ") != std::string::npos) {
            EXPECT_EQ(va["version"]["major"], VA_MAJOR_VERSION);
            EXPECT_EQ(va["version"]["minor"], VA_MINOR_VERSION);
            EXPECT_EQ(va["driver"], "fake VA driver");
            EXPECT_EQ(va["pairs"], pairs_of_text(text.out)) << text.out;
        } else {
            EXPECT_FALSE(va.contains("version"));
            EXPECT_FALSE(va.contains("pairs"));
        }
        if (!c.failed) {
            EXPECT_FALSE(va.contains("error")) << va;
            continue;
        }
        EXPECT_EQ(va["error"]["what"], c.failed) << va;
        EXPECT_EQ(va["error"]["code"], c.code);
        // Only a VA status has a libva text to compare with. Code 0 and the 3 for a missing
        // display are not such failures, so their messages are left out here.
        if (c.code && c.display) {
            EXPECT_EQ(va["error"]["message"], vaErrorStr(c.code));
        }
    }
}
