// SPDX-License-Identifier: MIT
// The tool's database loader, listing and lookup.

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "queryinfo/gpulib.h"
#include "harness.h"
#include "queryinfo/osutils.h"
#include "lspci/sysfs_pcidev.h"

using namespace tarvio_test;
using Map = std::map<std::string, std::string>;

namespace {

// The loading algorithm at its plainest, over a map that earlier files may
// have filled: split the whole text at line feeds, store every record under
// its lower-cased first nine characters, the last line with a key winning.
Map plain_merge(Map m, const std::string &text)
{
    std::vector<std::string> lines;
    splitlines(text, lines, '\n');
    for (const std::string &l : lines) {
        // A record needs ten characters: nine of key and one separator. "1002:6613," has exactly
        // ten and gives an empty value, while "8086:5912" has nine and is passed by.
        if (l.empty() || l[0] == '#' || l[0] == ';' || l.size() < 10)
            continue;
        std::string key = l.substr(0, 9);
        for (char &c : key)
            c = (char)tolower((unsigned char)c);
        // The character at index 9 is dropped without being looked at. Assigning rather than
        // inserting lets a later line replace an earlier one, and also what an earlier file left
        // in the map.
        m[key] = l.substr(10);
    }
    return m;
}

// Two keys repeat: 10de:1c82 in another letter case, so it collides only after folding, and
// 8086:5912 with different values. The carriage return and the missing final line feed are
// deliberate parts of the text.
const std::string sample = "# header\n"
                           "10de:1c82,first\n"
                           "0731:72A0,upper\n"
                           "; comment\n"
                           "\n"
                           "short\n"
                           "1002:6613,\n"
                           "10DE:1C82,second, the last of its key\n"
                           "8086:5912,dos\r\n"
                           "ffff:0001,long " + std::string(200, 'x') + "\n"
                           "8086:5912,short\n"
                           "1d17:0001,no line feed";

} // namespace

TEST(Splitlines, Pieces)
{
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    // A delimiter ends a piece rather than parting two, so "a\n" gives one piece and "\n\n" two
    // empty ones. The last case passes its length, 5, because the literal alone would end at the
    // embedded zero byte.
    const Case cases[] = {
        {"", {}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\na", {"", "a"}},
        {"a\n", {"a"}},
        {"a", {"a"}},
        {"\n\n", {"", ""}},
        {std::string("x\0y\nz", 5), {std::string("x\0y", 3), "z"}},
    };
    for (const Case &c : cases) {
        // The stale entry shows that splitlines replaces what the vector held instead of appending
        // to it.
        std::vector<std::string> out = {"stale"};
        EXPECT_EQ(splitlines(c.in, out, '\n'), c.want.size()) << c.in;
        EXPECT_EQ(out, c.want) << c.in;
    }
    std::vector<std::string> paths;
    // The same splitter takes the search path apart at colons. Adding or moving an entry of
    // TARVIO_DB_SEARCH_PATH means changing the count and the index here.
    EXPECT_EQ(splitlines(TARVIO_DB_SEARCH_PATH, paths, ':'), 4u);
    EXPECT_EQ(paths[3], "../config/tarviolib.csv");
}

TEST(Loadfile, ReadsWholeFilesAndLeavesTheListAloneOnFailure)
{
    Machine m;
    std::string big;
    for (int i = 0; i < 500; i++)
        big += "line " + std::to_string(i) + "\n";
    m.write("big", big);
    // The entry must outlive the failed load, then give way to the successful one: 500 lines are
    // expected afterwards, not 501.
    std::vector<std::string> lines = {"kept"};
    EXPECT_FALSE(loadfile((m.root / "missing").string(), lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    EXPECT_TRUE(loadfile((m.root / "big").string(), lines));
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines[499], "line 499");
    // What is not a regular file counts as missing, even when it opens.
    fs::create_symlink("/dev/null", m.root / "null");
    // The empty name makes the path the fixture's root directory, and the other is the link to
    // /dev/null. The 500 lines of the load before must still be there after both.
    for (const char *other : {"", "null"}) {
        EXPECT_FALSE(loadfile((m.root / other).string(), lines)) << other;
        EXPECT_EQ(lines.size(), 500u) << other;
    }
}

// The loader reads a file in pieces and hands on its lines as they are
// completed; whatever the pieces, the lines are those of the whole text.
TEST(ReadLines, SameLinesAsSplittingTheWholeText)
{
    const std::string texts[] = {
        "", "\n", "\n\n", "a", "a\n", "a\nb", "\na\n\nb\n",
        std::string("x\0y\nz", 5),
        // Longer than the reading buffer, so that it grows.
        "start\n" + std::string(200000, 'L') + "\nend",
        sample,
    };
    for (const std::string &text : texts) {
        // A piece of 1 puts a boundary between all bytes, so lines have to be joined across reads.
        // 1 << 20 exceeds the longest text, 200010 bytes, so there only the buffer and the text's
        // end limit a read.
        for (size_t piece : {1, 3, 4096, 65536, 1 << 20}) {
            size_t at = 0;
            std::vector<std::string> got;
            read_lines(
                [&](char *buf, size_t size) {
                    // The source behaves like read(): it gives no more than the buffer takes and
                    // returns 0 once the text is used up, which is how read_lines learns of the
                    // end.
                    size_t n = std::min({size, piece, text.size() - at});
                    memcpy(buf, text.data() + at, n);
                    at += n;
                    return (ssize_t)n;
                },
                [&](const char *line, size_t len) { got.emplace_back(line, len); });
            std::vector<std::string> want;
            splitlines(text, want, '\n');
            EXPECT_EQ(got, want) << "piece " << piece << " of " << text.substr(0, 40);
        }
    }
}

TEST(ReadLines, ReadErrorEndsTheTextWhereItHappened)
{
    int calls = 0;
    std::vector<std::string> got;
    read_lines(
        [&](char *buf, size_t) -> ssize_t {
            // The first call delivers three bytes and later ones fail. The unfinished "b" must
            // still come out as a line, just as it would at an ordinary end of text.
            if (calls++ > 0)
                return -1;
            memcpy(buf, "a\nb", 3);
            return 3;
        },
        [&](const char *line, size_t len) { got.emplace_back(line, len); });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

namespace {

// The loader leaves its results in info_ids and infodb_loaded, which outlive a test, so both are
// reset before and after each one. Tests write databases with file(), load them by the path it
// returns, then inspect the map or the text that capture() collects.
struct Loader : ::testing::Test {
    Machine m;
    void SetUp() override
    {
        info_ids.clear();
        infodb_loaded = false;
    }
    void TearDown() override
    {
        info_ids.clear();
        infodb_loaded = false;
    }
    // Callers join the returned paths with ':', so neither the root nor the name may contain a
    // colon.
    std::string file(const std::string &name, const std::string &content)
    {
        m.write(name, content);
        return (m.root / name).string();
    }
    std::string capture(void (*fn)())
    {
        testing::internal::CaptureStdout();
        fn();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(Loader, RecordsCommentsAndOddLines)
{
    std::string f = file("db.csv",
                         "# comment\n"
                         "; comment\n"
                         "\n"
                         "short\n"
                         "0731:72A0,UPPER\n"
                         "0731:7200,first\n"
                         "0731:7200,second\n"
                         "1002:6613,\n"
                         "10de:1c82,dos\r\n"
                         "PCI_VID_PID,header\n"
                         "8086:5912");
    load_infodb_from(f);
    EXPECT_TRUE(infodb_loaded);
    // The header line is no special case: its first nine characters become the key "pci_vid_p",
    // the tenth, "I", is dropped, and "D,header" is the value. The carriage return stays in the
    // value, and "8086:5912" is too short to be stored.
    std::map<std::string, std::string> want = {
        {"0731:72a0", "UPPER"},  {"0731:7200", "second"}, {"1002:6613", ""},
        {"10de:1c82", "dos\r"},  {"pci_vid_p", "D,header"},
    };
    EXPECT_EQ(info_ids, want);
}

TEST_F(Loader, SearchPathMergeOrderAndMessages)
{
    std::string a = file("a.csv", "10de:1c82,A\n");
    std::string b = file("b.csv", "10de:1c82,B\n0731:7200,B\n");
    std::string empty = file("empty.csv", "");
    std::string missing = (m.root / "missing.csv").string();

    testing::internal::CaptureStdout();
    // Between files the earlier entry of the path wins, the reverse of the rule for lines within
    // one file. The missing file in the middle is passed over without a message because others
    // were read.
    load_infodb_from(a + ":" + missing + ":" + b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(info_ids["10de:1c82"], "A");
    EXPECT_EQ(info_ids["0731:7200"], "B");

    info_ids.clear();
    infodb_loaded = false;
    testing::internal::CaptureStdout();
    // An empty file still counts as a database that was found: the flag is set and nothing is
    // printed, although no record results.
    load_infodb_from(empty + ":" + missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(infodb_loaded);
    EXPECT_TRUE(info_ids.empty());

    // A directory or a device on the path is skipped like a missing file.
    infodb_loaded = false;
    fs::create_symlink("/dev/null", m.root / "null.csv");
    testing::internal::CaptureStdout();
    // None of the three entries is a regular file, so nothing is loaded; this is the case that
    // prints the message and leaves the flag false.
    load_infodb_from(missing + ":" + m.root.string() + ":" + (m.root / "null.csv").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n");
    EXPECT_FALSE(infodb_loaded);
}

TEST_F(Loader, ListingCutsAndQueryPrintsWhole)
{
    std::string longval(150, 'v');
    file("db.csv", "ffff:0001,z\n0731:7200," + longval + "\n10de:1c82,n\n");
    load_infodb_from((m.root / "db.csv").string());

    // The order is that of the map's keys, not of the file, where ffff:0001 comes first. Of the
    // 150 characters of the long value the listing keeps 120.
    EXPECT_EQ(capture(gpulib_allshow),
              "0731:7200 " + longval.substr(0, 120) + "\n10de:1c82 n\nffff:0001 z\n");

    struct Case {
        const char *query;
        std::string out;
    };
    // The heading repeats the query as typed, while the record line shows the stored lower-case
    // key. Only a whole key matches, so one character too few or too many leaves the heading
    // alone.
    const Case cases[] = {
        {"0731:7200", "search_pci [vendor:dev] 0731:7200\n0731:7200 " + longval + "\n"},
        {"10DE:1C82", "search_pci [vendor:dev] 10DE:1C82\n10de:1c82 n\n"},
        {"10de:1c8", "search_pci [vendor:dev] 10de:1c8\n"},
        {"10de:1c82x", "search_pci [vendor:dev] 10de:1c82x\n"},
        {"0731", "search_pci [vendor:dev] 0731\n"},
    };
    for (const Case &c : cases) {
        std::string q = c.query;
        testing::internal::CaptureStdout();
        gpulib_search_description(q.data());
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.query;
        EXPECT_EQ(q, c.query); // the caller's text is not changed
    }
    testing::internal::CaptureStdout();
    // A null query prints nothing at all, not even the heading.
    gpulib_search_description(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

PciDeviceRecord device(uint16_t vendor, uint16_t id)
{
    // The braces start the other fields out as zero or empty; the queries below depend on the two
    // ids only.
    PciDeviceRecord r{};
    r.base.vendor_id = vendor;
    r.base.device_id = id;
    return r;
}

} // namespace

// The query of the devices present, from a scan's records and from the
// media-device table filled from them: the same blocks, one per device in
// order, each with its record when the database holds that identity (no
// fall back to the vendor's row).
TEST_F(Loader, QueryOfTheDevicesPresentFromRecordsAndFromTheTable)
{
    // The 10de:ffff row must not answer for the device 10de:1c82, but it does answer for a device
    // whose own id is ffff.
    load_infodb_from(file("db.csv", "0731:7200,JM7200,Card\n10de:ffff,vendor row\n"));
    const std::string heading = "\n# show current system Multimedia device library info:\n";
    const std::string hy = std::string(44, '-') + "\n";
    const std::string jm = hy + "search_pci [vendor:dev] 0731:7200\n0731:7200 JM7200,Card\n";
    const struct Case {
        const char *what;
        std::vector<PciDeviceRecord> devices;
        std::string want;
    } cases[] = {
        {"no device", {}, heading},
        {"one in the database, one not", {device(0x0731, 0x7200), device(0x10de, 0x1c82)},
         heading + jm + hy + "search_pci [vendor:dev] 10de:1c82\n"},
        {"four, one of them twice",
         {device(0x10de, 0xffff), device(0x0731, 0x7200), device(0x1002, 0x6613), device(0x0731, 0x7200)},
         heading + hy + "search_pci [vendor:dev] 10de:ffff\n10de:ffff vendor row\n" + jm + hy +
             "search_pci [vendor:dev] 1002:6613\n" + jm},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        QueryCurrentGraphicsInfo(c.devices);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
        // The same devices now go through the table, and the output must equal the one made
        // directly from the records.
        sysfs_table_fill(c.devices);
        // The parameter type of capture, a function without arguments, selects the overload that
        // takes its devices from the table.
        EXPECT_EQ(capture(QueryCurrentGraphicsInfo), c.want);
    }
    // The fixture does not reset the device table, so it is emptied here for the tests that
    // follow.
    sysfs_table_fill({});
}

// A text with a colon is looked up itself; any other asks for the devices.
TEST_F(Loader, QueryFactsNameWhatWasAskedAndWhatWasLookedUp)
{
    load_infodb_from(file("db.csv", "10de:1c82,GP107\n"));
    const std::vector<PciDeviceRecord> devices = {device(0x8086, 0x5912), device(0x10de, 0x1c82)};
    // With a colon in the text the device list plays no part: there is one lookup, which keeps the
    // typed spelling in asked and the folded key in id.
    DbQuery one = gpulib_query("10DE:1C82", devices);
    EXPECT_FALSE(one.of_devices);
    ASSERT_EQ(one.lookups.size(), 1u);
    EXPECT_EQ(one.lookups[0].asked, "10DE:1C82");
    EXPECT_EQ(one.lookups[0].id, "10de:1c82");
    EXPECT_TRUE(one.lookups[0].found);
    EXPECT_EQ(one.lookups[0].record, "GP107");
    EXPECT_TRUE(one.database_read);

    // "10de" has no colon and is not used as a filter either: the 8086 device is looked up as
    // well, in the order of the list.
    DbQuery all = gpulib_query("10de", devices);
    EXPECT_TRUE(all.of_devices);
    ASSERT_EQ(all.lookups.size(), 2u);
    EXPECT_EQ(all.lookups[0].asked, "8086:5912");
    EXPECT_FALSE(all.lookups[0].found);
    EXPECT_EQ(all.lookups[1].asked, "10de:1c82");
    EXPECT_EQ(all.lookups[1].record, "GP107");
    // A record that is absent from a loaded database is reported by found alone and is no load
    // failure.
    for (const DbLookup &l : all.lookups)
        EXPECT_FALSE(l.load_failed);
}

// Whatever the text, loading it over what earlier files left gives what the
// plain algorithm makes of it.
TEST_F(Loader, AnyTextGivesThePlainMap)
{
    // The cut at 60 falls two characters into the "1002:6613," line, leaving "10", which is too
    // short to be a record.
    const std::string texts[] = {
        sample,
        "",
        "10de:1c82,first\n1002:6613,\n",
        "aaaa:0001,short\naaaa:0001,a much longer value than before\n",
        "aaaa:0001,a much longer value than before\naaaa:0001,short\n",
        "aaaa:0001," + std::string(100, 'X') + "\nbbbb:0002," + std::string(300, 'Y') + "\n",
        sample.substr(0, 60),
        "#bbb:0002,x\nbbbb:0002,x\n",
    };
    // No text contains 0000:0000, so it must survive every load, while the other two keys are
    // replaced by some texts and kept by others.
    const Map earlier = {{"10de:1c82", "earlier"}, {"8086:5912", "earlier too"},
                         {"0000:0000", "kept"}};
    std::string f = file("db.csv", "");
    for (const std::string &text : texts) {
        for (const Map &start : {Map{}, earlier}) {
            m.write("db.csv", text);
            // Only the map is set back here. infodb_loaded stays true from the round before, so
            // load_infodb_from has to read the file again whatever the flag says.
            info_ids = start;
            load_infodb_from(f);
            EXPECT_EQ(info_ids, plain_merge(start, text)) << text.substr(0, 40);
        }
    }
}

// Through the file system: a file larger than the reading buffer, with a
// line longer than it, then another file of the search path over it.
TEST_F(Loader, LargeFilesThroughTheSearchPath)
{
    std::string big;
    for (unsigned i = 0; i < 120000; i++) {
        char line[64];
        // The product wraps at 32 bits and the shift leaves 24, so the vendor half is at most 00FF
        // and no row can collide with the ABCD keys. For i = 1 the key is 0x9e3779, written as
        // "009E:3779".
        unsigned key = (i * 2654435761u) >> 8; // scattered, some repeated
        snprintf(line, sizeof line, "%04X:%04x,row %u of the file\n", (key >> 16) & 0xffff,
                 key & 0xffff, i);
        big += line;
        if (i == 7000)
            big += "ABCD:0000," + std::string(100000, 'w') + "\n";
    }
    std::string other = "abcd:0001,wins\n0000:0001,only here\n";
    big += "abcd:0001,loses\n";
    load_infodb_from(file("other.csv", other) + ":" + file("big.csv", big));
    EXPECT_TRUE(infodb_loaded);
    // The plain merge applies big first and other over it, because other stands earlier on the
    // path and must win.
    EXPECT_EQ(info_ids, plain_merge(plain_merge(Map{}, big), other));
    // Indexing inserts an empty record when a key is absent, so these checks come after the
    // comparison of the whole map.
    EXPECT_EQ(info_ids["abcd:0000"].size(), 100000u);
    EXPECT_EQ(info_ids["abcd:0001"], "wins");
}
