// SPDX-License-Identifier: MIT
// The decoder library's constant tables, the VA-API profile map, the
// record lookup in the support database, and the header's binary layout.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <vdpau/vdpau.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "libtarvio/csv_parse.h"
#include "harness.h"
#include "libtarvio_decoder.h"
#include "libtarvio/vdpau_wrapper.h"

using namespace tarvio_test;

// Declared with C linkage so that the names link unmangled. The two results are one side of the
// comparison in the next test, which works out the same size and offset in C++.
extern "C" size_t header_check_c_record_size(void);
extern "C" size_t header_check_c_ret_info_offset(void);

TEST(DecoderHeader, RecordLayoutIsTheSameInCAndCxx)
{
    EXPECT_EQ(sizeof(VDP_Decoder_t), header_check_c_record_size());
    EXPECT_EQ(offsetof(VDP_Decoder_t, ret_info), header_check_c_ret_info_offset());
    // The two sides could shift together and still agree with each other, so fixed offsets are
    // checked as well: ret_info at 6 * 4 = 24 bytes and max_level at 16. A field added or widened
    // ahead of either one fails here.
    EXPECT_EQ(offsetof(VDP_Decoder_t, ret_info), 6 * sizeof(uint32_t));
    EXPECT_EQ(offsetof(VDP_Decoder_t, max_level), 16u);
}

// Each sub-profile with its family, its name, and the VDPAU profile number
// from VDPAU's own header.
TEST(DecoderTables, ProfileRowsMatchTheSubProfilesAndVdpauNumbers)
{
    struct Row {
        VDP_Decoder_e e;
        const char *abbr;
        const char *name;
        VdpDecoderProfile vdp;
    };
    // Row order matters: the loop below requires each enum value to equal its index here, so a new
    // sub-profile goes in at the position of its number, not beside its family.
    const Row rows[] = {
        {decoder_profiles_MPEG1, "MPEG1", "MPEG1", VDP_DECODER_PROFILE_MPEG1},
        {decoder_profiles_MPEG2_SIMPLE, "MPEG2", "MPEG2_SIMPLE", VDP_DECODER_PROFILE_MPEG2_SIMPLE},
        {decoder_profiles_MPEG2_MAIN, "MPEG2", "MPEG2_MAIN", VDP_DECODER_PROFILE_MPEG2_MAIN},
        {decoder_profiles_H264_BASELINE, "H264", "H264_BASELINE", VDP_DECODER_PROFILE_H264_BASELINE},
        {decoder_profiles_H264_MAIN, "H264", "H264_MAIN", VDP_DECODER_PROFILE_H264_MAIN},
        {decoder_profiles_H264_HIGH, "H264", "H264_HIGH", VDP_DECODER_PROFILE_H264_HIGH},
        {decoder_profiles_VC1_SIMPLE, "VC1", "VC1_SIMPLE", VDP_DECODER_PROFILE_VC1_SIMPLE},
        {decoder_profiles_VC1_MAIN, "VC1", "VC1_MAIN", VDP_DECODER_PROFILE_VC1_MAIN},
        {decoder_profiles_VC1_ADVANCED, "VC1", "VC1_ADVANCED", VDP_DECODER_PROFILE_VC1_ADVANCED},
        {decoder_profiles_MPEG4_PART2_SP, "MPEG4", "MPEG4_PART2_SP", VDP_DECODER_PROFILE_MPEG4_PART2_SP},
        {decoder_profiles_MPEG4_PART2_ASP, "MPEG4", "MPEG4_PART2_ASP",
         VDP_DECODER_PROFILE_MPEG4_PART2_ASP},
        {decoder_profiles_DIVX4_QMOBILE, "DIVX4", "DIVX4_QMOBILE", VDP_DECODER_PROFILE_DIVX4_QMOBILE},
        {decoder_profiles_DIVX4_MOBILE, "DIVX4", "DIVX4_MOBILE", VDP_DECODER_PROFILE_DIVX4_MOBILE},
        {decoder_profiles_DIVX4_HOME_THEATER, "DIVX4", "DIVX4_HOME_THEATER",
         VDP_DECODER_PROFILE_DIVX4_HOME_THEATER},
        {decoder_profiles_DIVX4_HD_1080P, "DIVX4", "DIVX4_HD_1080P", VDP_DECODER_PROFILE_DIVX4_HD_1080P},
        {decoder_profiles_DIVX5_QMOBILE, "DIVX5", "DIVX5_QMOBILE", VDP_DECODER_PROFILE_DIVX5_QMOBILE},
        {decoder_profiles_DIVX5_MOBILE, "DIVX5", "DIVX5_MOBILE", VDP_DECODER_PROFILE_DIVX5_MOBILE},
        {decoder_profiles_DIVX5_HOME_THEATER, "DIVX5", "DIVX5_HOME_THEATER",
         VDP_DECODER_PROFILE_DIVX5_HOME_THEATER},
        {decoder_profiles_DIVX5_HD_1080P, "DIVX5", "DIVX5_HD_1080P", VDP_DECODER_PROFILE_DIVX5_HD_1080P},
        {decoder_profiles_H264_CONSTRAINED_BASELINE, "H264", "H264_CONSTRAINED_BASELINE",
         VDP_DECODER_PROFILE_H264_CONSTRAINED_BASELINE},
        {decoder_profiles_H264_EXTENDED, "H264", "H264_EXTENDED", VDP_DECODER_PROFILE_H264_EXTENDED},
        {decoder_profiles_H264_PROGRESSIVE_HIGH, "H264", "H264_PROGRESSIVE_HIGH",
         VDP_DECODER_PROFILE_H264_PROGRESSIVE_HIGH},
        {decoder_profiles_H264_CONSTRAINED_HIGH, "H264", "H264_CONSTRAINED_HIGH",
         VDP_DECODER_PROFILE_H264_CONSTRAINED_HIGH},
        {decoder_profiles_H264_HIGH_444_PREDICTIVE, "H264", "H264_HIGH_444_PREDICTIVE",
         VDP_DECODER_PROFILE_H264_HIGH_444_PREDICTIVE},
        {decoder_profiles_HEVC_MAIN, "HEVC", "HEVC_MAIN", VDP_DECODER_PROFILE_HEVC_MAIN},
        {decoder_profiles_HEVC_MAIN_10, "HEVC", "HEVC_MAIN_10", VDP_DECODER_PROFILE_HEVC_MAIN_10},
        {decoder_profiles_HEVC_MAIN_STILL, "HEVC", "HEVC_MAIN_STILL", VDP_DECODER_PROFILE_HEVC_MAIN_STILL},
        {decoder_profiles_HEVC_MAIN_12, "HEVC", "HEVC_MAIN_12", VDP_DECODER_PROFILE_HEVC_MAIN_12},
        {decoder_profiles_HEVC_MAIN_444, "HEVC", "HEVC_MAIN_444", VDP_DECODER_PROFILE_HEVC_MAIN_444},
    };
    // ASSERT stops the test when a row is added or lost. The 29 rows fill indexes 0 to 28, which
    // leaves 29 and 30 for the two special rows checked after the loop.
    ASSERT_EQ(std::size(rows), 29u);
    for (size_t k = 0; k < std::size(rows); k++) {
        // The library's table is read by enum value, not by k. The first check in the loop then
        // ties the two together, so the later messages can name the row by k alone.
        const decoder_t &d = decoder_2profiles[rows[k].e];
        EXPECT_EQ((size_t)rows[k].e, k);
        EXPECT_STREQ(d.abbr, rows[k].abbr) << k;
        EXPECT_STREQ(d.name, rows[k].name) << k;
        EXPECT_EQ(d.id, rows[k].vdp) << k;
        // The constant table names profiles and carries no size limits, so both dimensions must be
        // zero in all 29 rows.
        EXPECT_EQ(d.max_width, 0u);
        EXPECT_EQ(d.max_height, 0u);
    }
    // The row the "no sub-profile" value reaches repeats the last one; the
    // last row catches everything else.
    EXPECT_EQ(decoder_profile_count, 31u);
    EXPECT_STREQ(decoder_2profiles[29].abbr, "HEVC");
    EXPECT_STREQ(decoder_2profiles[29].name, "HEVC_MAIN_444");
    // 104 is VDPAU's number for HEVC_MAIN_444, the id that row 28 must have too. An index of 29
    // therefore reads as a HEVC row and not as the catch-all.
    EXPECT_EQ(decoder_2profiles[29].id, 104u);
    EXPECT_STREQ(decoder_2profiles[30].abbr, "UN_KNOW_DEC");
    EXPECT_STREQ(decoder_2profiles[30].name, "UN_KNOW_DECODER");
    EXPECT_EQ(decoder_2profiles[30].id, 65535u);
}

TEST(DecoderTables, FamiliesCollectTheirRows)
{
    // Indexed by family value from UN_KNOW to _MAXNULL, which is not the order of the sub-profile
    // numbers: MPEG4 with rows 9 and 10 comes before H264 with rows 3 to 5. Each row from 0 to 28
    // appears in exactly one list, in ascending order, because the loop below collects them that
    // way.
    const std::vector<std::vector<int>> rows_of = {
        {},                              // UN_KNOW
        {0},                             // MPEG1
        {1, 2},                          // MPEG2
        {9, 10},                         // MPEG4
        {3, 4, 5, 19, 20, 21, 22, 23},   // H264
        {6, 7, 8},                       // VC1
        {11, 12, 13, 14},                // DIVX4
        {15, 16, 17, 18},                // DIVX5
        {24, 25, 26, 27, 28},            // HEVC
        {},                              // _MAXNULL
    };
    // Same order as the lists above. The first text, "_NULL", is the abbreviation of no row, so
    // that family stays empty.
    const char *const texts[] = {"_NULL", "MPEG1", "MPEG2", "MPEG4", "H264",
                                 "VC1",   "DIVX4", "DIVX5", "HEVC",  "UN_KNOW_DEC"};
    for (int f = UN_KNOW; f <= _MAXNULL; f++) {
        EXPECT_STREQ(dec_str[f], texts[f]);
        std::vector<int> got;
        // Stops at 28 on purpose. Row 29 also carries "HEVC" and would join that family, and row
        // 30 carries "UN_KNOW_DEC", the text of _MAXNULL, whose list must be empty.
        for (int k = 0; k <= 28; k++)
            if (strcmp(decoder_2profiles[k].abbr, dec_str[f]) == 0)
                got.push_back(k);
        EXPECT_EQ(got, rows_of[f]) << dec_str[f];
    }
}

TEST(DecoderTables, VaProfilesMapToSubProfiles)
{
    // Every VA profile number from -1 to 40; the ones not listed give 29.
    const std::vector<std::pair<int, int>> mapped = {
        {0, 1},   {1, 2},   {2, 9},   {4, 10},  {6, 4},   {7, 5},   {8, 6},
        {9, 7},   {10, 8},  {13, 19}, {15, 21}, {16, 22}, {17, 26}, {18, 26},
        {23, 27}, {29, 24}, {30, 25}, {31, 28},
    };
    // Sweeping the whole range also catches a mapping that should not exist. For example, 6 is
    // listed and must give 4, while 3 is not listed and must give _decoder_maxnull. Two inputs may
    // share a result, as 17 and 18 both give 26.
    for (int p = -1; p <= 40; p++) {
        int want = _decoder_maxnull;
        for (const auto &m : mapped)
            if (m.first == p)
                want = m.second;
        EXPECT_EQ((int)va_to_VDP_Profile((VAProfile)p), want) << "VA profile " << p;
    }
    EXPECT_EQ(va_to_VDP_Profile(VAProfileNone), _decoder_maxnull);
    // Equal names do not imply a mapping: sub-profile 28 is HEVC_MAIN_444, but it is reached from
    // number 31 and not from this VA profile.
    EXPECT_EQ(va_to_VDP_Profile(VAProfileHEVCMain444), _decoder_maxnull);
    // A number far outside the swept range must take the same default as an unlisted one inside
    // it.
    EXPECT_EQ(va_to_VDP_Profile((VAProfile)0x7fffffff), _decoder_maxnull);
}

TEST(DecoderText, StrlowrLowersInPlace)
{
    char text[] = "VAAPI, VdPaU 1.0\n";
    // On char pointers EXPECT_EQ compares addresses, so this checks that the caller's own buffer
    // comes back. The next line compares the text, where comma, space, digits and line feed must
    // be unchanged.
    EXPECT_EQ(strlowr(text), text);
    EXPECT_STREQ(text, "vaapi, vdpau 1.0\n");
}

TEST(CsvFields, ColumnsAndQuotes)
{
    struct Case {
        const char *line;
        int num;
        const char *want; // nullptr: no such column
    };
    // Columns count from 1, and a run of commas acts as one separator. In "a,,c,d\n" the pieces
    // are a, c and d, so column 2 is c. Splitting comes before quote removal, which is why "b,c"
    // in quotes yields b alone.
    const Case cases[] = {
        {"a,b,c\n", 1, "a"},
        {"a,b,c\n", 3, "c\n"},          // the line end stays with the last column
        {"a,b,c\r\n", 3, "c\r\n"},
        {"a,b,c\n", 4, nullptr},
        {"a,,c,d\n", 2, "c"},           // an empty column does not count
        {",,a,b\n", 1, "a"},            // leading commas are skipped
        {"a,\"b,c\",d\n", 2, "b"},      // a quoted comma still separates
        {"a,\"vaapi\"\n", 2, "vaapi\n"},
        {"a,x\"y\"z\"\n", 2, "xyz\n"},
        {"", 1, nullptr},
        {",,,", 1, nullptr},
        {"a,b", 0, nullptr},
    };
    for (const Case &c : cases) {
        // get_field is handed a writable heap copy, never the string literal itself.
        char *line = strdup(c.line);
        char *got = get_field(line, c.num);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.line << " column " << c.num;
        else
            EXPECT_EQ(got, nullptr) << c.line << " column " << c.num;
        // The result is a separate allocation that the caller owns, so it is freed apart from the
        // line. For a missing column it is null, which free accepts.
        free(got);
        free(line);
    }
    // Every quote goes, at the ends and in the middle, and neighbouring ones too. The result is a
    // new string for the caller to free.
    char *q = remove_quoted("\"\"a\"b\"\"");
    EXPECT_STREQ(q, "ab");
    free(q);
}

// The record lookup tells a matching first column without copying the line;
// it must agree with taking the column as get_field does.
TEST(CsvMatch, FirstColumnAsGetFieldTakesIt)
{
    // Each line is tried with every query below, so near misses count as much as hits: a trailing
    // space, other letter case, one digit fewer or more, quotes inside the field, and lines with
    // no column at all.
    const char *const lines[] = {
        "10de:1c82,GP107,GeForce GTX 1050 Ti,NVIDIA,0x0300,ffff:ffff,nouveau,vdpau\n",
        "10de:1c82\n",
        "10de:1c82",
        ",,10de:1c82,x\n",
        "\"10de:1c82\",x\n",
        "10\"de:1c\"82,x\n",
        "10de:1c82 ,x\n",
        "10DE:1C82,x\n",
        "10de:1c8,x\n",
        "10de:1c822,x\n",
        "\"\",x\n",
        ",,,\n",
        "",
        "\n",
        "# comment, not a record\n",
    };
    // Queries are compared as they stand. The quoted one cannot match, since the field has lost
    // its quotes by then, while the one ending in a line feed matches a line that consists of the
    // id and its line end.
    const char *const queries[] = {"10de:1c82", "10de:1c82\n", "10de:1c8",  "10DE:1C82",
                                   "",          "\"10de:1c82\"", "#",      "# comment",
                                   "\n",        "10de:1c82 "};
    for (const char *line : lines) {
        for (const char *q : queries) {
            char *copy = strdup(line);
            char *field = get_field(copy, epci_vid_pid);
            // The expected answer comes from get_field itself, not from a hand-written table. A
            // null field matches no query, not even the empty one, and must not reach strcmp.
            bool want = field && strcmp(field, q) == 0;
            free(field);
            free(copy);
            EXPECT_EQ(first_field_equals(line, q), want) << "line [" << line << "] query [" << q
                                                         << "]";
        }
    }
}

namespace {

// The path helpers only build names. A file exists once a test has written it through m, and
// missing() stays absent because no test here creates it.
struct CsvLookup : ::testing::Test {
    Machine m;
    std::string local() const { return (m.root / "local.csv").string(); }
    std::string system() const { return (m.root / "system.csv").string(); }
    std::string missing() const { return (m.root / "missing.csv").string(); }

    // The text found for key, or "<null>"; also what was printed.
    std::string search(const std::string &key, const std::string &first,
                       const std::string &fallback, std::string *printed = nullptr)
    {
        // The capture encloses the library call alone, so the printed text holds nothing from the
        // test itself.
        testing::internal::CaptureStdout();
        char *r = csv_search_files(key.c_str(), first.c_str(), fallback.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        // A std::string must not be built from a null pointer, so "not found" becomes a marker
        // that the tests can compare and print. The text is copied here, before the library's
        // buffer is freed.
        std::string s = r ? r : "<null>";
        free(r);
        return s;
    }
};

// Holds columns two to seven with a comma at each end, so id + row8 + value puts the value in
// column eight.
const char *const row8 = ",chip,dev,vendor,0x03,ffff:ffff,drv,";

} // namespace

TEST_F(CsvLookup, FindsColumnEightOfTheFirstExactMatch)
{
    // In the 1002:6613 row the empty third column is not counted: vendor becomes column 3, vaapi
    // column 7 and shifted column 8. The 1002:6640 row ends at column 7 by the same count. The
    // repeated 10de:1c82 row shows that the first match wins.
    m.write("local.csv", std::string("# pci_vid_pid,chip_name,...\n") +
                             "10DE:1C82" + row8 + "upper\n" +
                             "10de:1c82" + row8 + "vdpau\n" +
                             "10de:1c82" + row8 + "second\n" +
                             "1002:6613,chip,,vendor,0x03,ffff:ffff,drv,vaapi,shifted\n" +
                             "1002:6640,chip,,vendor,0x03,ffff:ffff,drv,vaapi\n" +
                             "8086:5912" + row8 + "\"vaapi\"\n" +
                             "8086:5913,short,row\n" +
                             "\n");
    struct Case {
        const char *key;
        const char *want;
    };
    const Case cases[] = {
        {"10de:1c82", "vdpau\n"},  // case-sensitive: the upper-case row is not it
        {"10DE:1C82", "upper\n"},
        {"1002:6613", "shifted\n"}, // an empty column moves the ninth into place
        {"1002:6640", "<null>"},    // ... and a row with eight columns has none
        {"8086:5912", "vaapi\n"},   // quotes removed, line end kept
        {"8086:5913", "<null>"},
        {"8086:591", "<null>"},     // no prefix matching
        {"", "<null>"},
        {"# pci_vid_pid", "<null>"},
    };
    for (const Case &c : cases) {
        std::string printed;
        EXPECT_EQ(search(c.key, local(), system(), &printed), c.want) << c.key;
        // No system file exists in this test, and nothing may be printed even for a key that is
        // not found: a miss in a usable local file does not lead on to the system file.
        EXPECT_EQ(printed, "") << c.key;
    }
}

TEST_F(CsvLookup, LocalFileShadowsTheSystemFile)
{
    m.write("local.csv", "0731:7200" + std::string(row8) + "vaapi\n");
    m.write("system.csv", "0731:7200" + std::string(row8) + "vdpau\n" + "1234:0001" + row8 +
                              "system\n");
    std::string printed;
    EXPECT_EQ(search("0731:7200", local(), system(), &printed), "vaapi\n");
    // The files are not merged. This key stands only in the system file, but a usable local file
    // settles the question alone, and its miss is final.
    EXPECT_EQ(search("1234:0001", local(), system(), &printed), "<null>");
    // search replaces the captured text on each call, so this looks at the second lookup only.
    EXPECT_EQ(printed, "");
    // Without the local file the system file answers, after the message.
    EXPECT_EQ(search("1234:0001", missing(), system(), &printed), "system\n");
    EXPECT_EQ(printed, "open system csv  \n");
    // Neither file: the message all the same, and nothing.
    EXPECT_EQ(search("1234:0001", missing(), missing(), &printed), "<null>");
    EXPECT_EQ(printed, "open system csv  \n");
}

// A local "file" that is a directory or a device counts as missing: the
// system file answers, after the message.
TEST_F(CsvLookup, LocalPathThatIsNoFileCountsAsMissing)
{
    m.write("system.csv", "1234:0001" + std::string(row8) + "system\n");
    fs::create_directory(m.root / "dir.csv");
    // The link leads to a device, so the kind of the target counts and not that of the link. Read
    // as a file, /dev/null would look like an empty database, and the lookup would end with
    // neither record nor message.
    fs::create_symlink("/dev/null", m.root / "null.csv");
    for (const char *name : {"dir.csv", "null.csv"}) {
        std::string printed;
        EXPECT_EQ(search("1234:0001", (m.root / name).string(), system(), &printed), "system\n")
            << name;
        EXPECT_EQ(printed, "open system csv  \n") << name;
        // The same path in the fallback place: with the local file absent too, the lookup must end
        // with no record.
        EXPECT_EQ(search("1234:0001", local(), (m.root / name).string(), &printed), "<null>")
            << name;
    }
}

// A line is at most 1023 characters, line feed included. A longer one is
// skipped whole: no piece of it is taken for a record of its own, and its
// head is no record either, since its eighth column may be cut off.
TEST_F(CsvLookup, OverlongLinesAreSkippedWhole)
{
    const std::string rec = "8086:5912" + std::string(row8) + "vdpau\n";
    // len must be at least the size of head; a smaller one would wrap the unsigned subtraction and
    // ask for an enormous string.
    auto padded = [](std::string head, size_t len) { // head, then x up to len characters
        return head + std::string(len - head.size(), 'x');
    };
    struct Case {
        const char *what;
        std::string text;
        const char *want;
    };
    // In the record cases a comma replaces the line feed, so the padding forms a ninth column and
    // the expected "vdpau" has no line end. The limit lies between 1022 characters plus line feed
    // (1023, accepted) and 1023 plus line feed (1024, skipped). In the first case a reader taking
    // 1023 characters at a time would find the record at the very start of its second piece. The
    // last case checks that reading resumes properly after skipped lines.
    const Case cases[] = {
        {"comment whose tail is a record", padded("#", 1023) + rec, "<null>"},
        {"comment of 1050 characters ending in a record",
         padded("#", 1023) + "8086:5912,a,b,c,d,e,f,vdpau", "<null>"},
        {"record of 1024 characters", padded(rec.substr(0, rec.size() - 1) + ",", 1024) + "\n",
         "<null>"},
        {"record of 1023 characters and a line feed", padded(rec.substr(0, rec.size() - 1) + ",", 1023) + "\n",
         "<null>"},
        {"record of 1022 characters and a line feed", padded(rec.substr(0, rec.size() - 1) + ",", 1022) + "\n",
         "vdpau"},
        {"last line of 1023 characters without a line feed",
         padded(rec.substr(0, rec.size() - 1) + ",", 1023), "vdpau"},
        {"overlong lines before the record", padded("#", 5000) + "\n" + padded("#", 1023) + "\n" + rec,
         "vdpau\n"},
    };
    for (const Case &c : cases) {
        m.write("local.csv", c.text);
        EXPECT_EQ(search("8086:5912", local(), system()), c.want) << c.what;
    }
}

TEST_F(CsvLookup, LeavesTheCallersStrtokAlone)
{
    m.write("local.csv", "0731:7200" + std::string(row8) + "vaapi\n");
    char text[] = "one,two,three";
    // strtok keeps its position in hidden state shared by the process. After "one" it points at
    // "two,three", and a lookup that used strtok itself would move it, so that the call after the
    // search would not return "two".
    char *first = strtok(text, ",");
    EXPECT_EQ(search("0731:7200", local(), system()), "vaapi\n");
    char *second = strtok(nullptr, ",");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(second, "two");
}
