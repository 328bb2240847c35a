// SPDX-License-Identifier: MIT
// The database file we ship follows every rule of the format, so the tool's
// loader and the library's line-by-line lookup read the same records.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Splits at every comma and knows nothing of quotes, so a comma inside a quoted column raises the
// count past eight and fails the row. The last column is pushed after the loop: "a,b," gives "a",
// "b" and "", and an empty string gives one empty column.
std::vector<std::string> split_commas(const std::string &s)
{
    std::vector<std::string> cols;
    std::string cur;
    for (char c : s) {
        if (c == ',') {
            cols.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    cols.push_back(cur);
    return cols;
}

// Wants four hex digits, a colon and four more, in lower case: "10de:1c82" passes, "10DE:1C82"
// does not. The size is tested first, so s[4] is in range.
bool is_key(const std::string &s)
{
    if (s.size() != 9 || s[4] != ':')
        return false;
    for (size_t i = 0; i < 9; i++)
        if (i != 4 && !isdigit((unsigned char)s[i]) && !(s[i] >= 'a' && s[i] <= 'f'))
            return false;
    return true;
}

} // namespace

TEST(ShippedDatabase, EveryLineFollowsTheFormat)
{
    std::ifstream f(TARVIO_SOURCE_DIR "/config/tarviolib.csv", std::ios::binary);
    ASSERT_TRUE(f) << "config/tarviolib.csv missing";
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    // Has to stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "last line must end with a line feed";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "no carriage returns";
    EXPECT_EQ(text.find('\0'), std::string::npos);

    std::set<std::string> keys;
    std::set<std::string> vendors_with_wildcard;
    bool titles_in_comment = false;
    size_t records = 0;
    size_t lineno = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lineno++;
        // getline drops the line feed and the + 1 counts it again, so a line may hold at most 1022
        // characters of its own.
        EXPECT_LE(line.size() + 1, 1023u) << "line " << lineno << " too long";
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            if (line.find("pci_vid_pid") != std::string::npos &&
                line.find("codec_support") != std::string::npos)
                titles_in_comment = true;
            continue;
        }
        records++;
        ASSERT_GE(line.size(), 10u) << "line " << lineno;
        EXPECT_EQ(line[9], ',') << "line " << lineno;
        std::vector<std::string> cols = split_commas(line);
        ASSERT_EQ(cols.size(), 8u) << "line " << lineno << ": " << line;
        EXPECT_TRUE(is_key(cols[0])) << "line " << lineno << ": " << cols[0];
        for (size_t i = 0; i < cols.size(); i++) {
            std::string bare = cols[i];
            // One enclosing pair of quotes is taken off. A column of just "" then counts as empty,
            // while a lone quote is too short to strip and is reported as stray.
            if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"')
                bare = bare.substr(1, bare.size() - 2);
            EXPECT_FALSE(bare.empty()) << "line " << lineno << " column " << i + 1 << " empty";
            EXPECT_EQ(bare.find('"'), std::string::npos) << "line " << lineno << " stray quote";
        }
        EXPECT_TRUE(keys.insert(cols[0]).second) << "duplicate key " << cols[0];
        // A key such as "8086:ffff" is a vendor's wildcard row and records "8086" for the check
        // after the loop.
        if (cols[0].substr(5) == "ffff")
            vendors_with_wildcard.insert(cols[0].substr(0, 4));
        const std::string &codec = cols[7];
        EXPECT_TRUE(codec.find("vaapi") != std::string::npos || codec.find("vdpau") != std::string::npos)
            << "line " << lineno << " names no interface: " << codec;
    }
    EXPECT_TRUE(titles_in_comment) << "column titles belong in a comment line";
    EXPECT_GT(records, 100u);
    for (const char *v : {"1002", "10de", "8086", "0731", "1d17", "1ec8"})
        EXPECT_TRUE(vendors_with_wildcard.count(v)) << "no wildcard row for vendor " << v;
}
