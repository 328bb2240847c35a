// SPDX-License-Identifier: MIT
// The loader reads a database in large pieces, and a regular file twice
// (keys, then values). Whatever the pieces and whatever happened to the file
// between the readings, the map must be what the plain algorithm makes of
// the text: split at line feeds, records keyed by their lower-cased first
// nine characters, the last line with a key winning.

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "gpulib.h"
#include "gpulib_private.h"
#include "harness.h"
#include "osutils.h"

using namespace tarvio_test;
using Map = std::map<std::string, std::string>;

namespace {

// The plain algorithm, over a map that earlier files may have filled.
Map plain_merge(Map m, const std::string &text)
{
    std::vector<std::string> lines;
    splitlines(text, lines, '\n');
    for (const std::string &l : lines) {
        if (l.empty() || l[0] == '#' || l[0] == ';' || l.size() < 10)
            continue;
        std::string key = l.substr(0, 9);
        for (char &c : key)
            c = (char)tolower((unsigned char)c);
        m[key] = l.substr(10);
    }
    return m;
}

struct Readings : ::testing::Test {
    void SetUp() override { info_ids.clear(); }
    void TearDown() override
    {
        info_ids.clear();
        infodb_loaded = false;
    }
};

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
        for (size_t piece : {1, 3, 4096, 65536, 1 << 20}) {
            size_t at = 0;
            std::vector<std::string> got;
            read_lines(
                [&](char *buf, size_t size) {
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
            if (calls++ > 0)
                return -1;
            memcpy(buf, "a\nb", 3);
            return 3;
        },
        [&](const char *line, size_t len) { got.emplace_back(line, len); });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Readings, TwoEqualReadingsGiveThePlainMap)
{
    const Map earlier = {{"10de:1c82", "from an earlier file"}, {"0000:0000", "kept"}};
    for (const Map &start : {Map{}, earlier}) {
        info_ids = start;
        merge_database_readings(sample, sample);
        EXPECT_EQ(info_ids, plain_merge(start, sample));
    }
}

// The file changed between the readings: the map is what the second reading
// alone makes, over what earlier files left.
TEST_F(Readings, ChangedFileGivesTheSecondReading)
{
    const struct {
        const char *what;
        std::string first, second;
    } cases[] = {
        {"record removed", sample, "10de:1c82,first\n1002:6613,\n"},
        {"record added", "10de:1c82,a\n", "10de:1c82,a\n0731:7200,new\n"},
        {"key changed", "10de:1c82,a\n8086:5912,b\n", "10de:1c82,a\n8086:5913,b\n"},
        {"duplicates reordered", "aaaa:0001,short\naaaa:0001,a much longer value than before\n",
         "aaaa:0001,a much longer value than before\naaaa:0001,short\n"},
        {"values grew", "aaaa:0001,x\nbbbb:0002,y\n",
         "aaaa:0001," + std::string(100, 'X') + "\nbbbb:0002," + std::string(300, 'Y') + "\n"},
        {"emptied", sample, ""},
        {"first reading empty", "", sample},
        {"truncated mid-line", sample, sample.substr(0, 60)},
        {"comment became record", "#bbb:0002,x\n", "bbbb:0002,x\n"},
    };
    const Map earlier = {{"10de:1c82", "earlier"}, {"8086:5912", "earlier too"},
                         {"0000:0000", "kept"}};
    for (const auto &c : cases) {
        for (const Map &start : {Map{}, earlier}) {
            info_ids = start;
            merge_database_readings(c.first, c.second);
            EXPECT_EQ(info_ids, plain_merge(start, c.second)) << c.what;
        }
    }
}

// Through the file system: a file larger than the reading buffer, with a
// line longer than it and enough records for the loader to ask for the
// map's heap pages at once, then another file of the search path over it.
TEST_F(Readings, LargeFilesThroughTheSearchPath)
{
    Machine m;
    std::string big;
    for (unsigned i = 0; i < 120000; i++) {
        char line[64];
        unsigned key = (i * 2654435761u) >> 8; // scattered, some repeated
        snprintf(line, sizeof line, "%04X:%04x,row %u of the file\n", (key >> 16) & 0xffff,
                 key & 0xffff, i);
        big += line;
        if (i == 7000)
            big += "ABCD:0000," + std::string(100000, 'w') + "\n";
    }
    std::string other = "abcd:0001,wins\n0000:0001,only here\n";
    big += "abcd:0001,loses\n";
    m.write("big.csv", big);
    m.write("other.csv", other);
    load_infodb_from((m.root / "other.csv").string() + ":" + (m.root / "big.csv").string());
    EXPECT_TRUE(infodb_loaded);
    EXPECT_EQ(info_ids, plain_merge(plain_merge(Map{}, big), other));
    EXPECT_EQ(info_ids["abcd:0000"].size(), 100000u);
    EXPECT_EQ(info_ids["abcd:0001"], "wins");
}
