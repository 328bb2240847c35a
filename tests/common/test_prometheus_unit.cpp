// SPDX-License-Identifier: MIT
// The exposition's text (escapes, numbers, absent figures, one series per
// label set) and the atomic write of a metrics file.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "render/metrics/prometheus.h"
#include "util/atomic_file.h"

namespace {

// Checks the metrics text by building a Metrics object by hand and comparing its whole output with
// a literal, then checks file writing in a throwaway directory. The families here serve the first
// test alone: three are declared and one is not. The fixture gives each write test a fresh
// directory, and names() lists it both for the assertions, which so notice stray files, and for
// the removal at the end.
const MetricFamily never_given{"never_given", MetricType::gauge, "A family without samples."};
const MetricFamily b_bytes{"b_bytes", MetricType::gauge, "Help with a \\ backslash\nand a line feed."};
const MetricFamily a_total{"a_total", MetricType::counter, "Second declared, after b."};
const MetricFamily undeclared{"undeclared", MetricType::gauge, "Given a sample, never declared."};

TEST(Exposition, FamiliesAndSamplesAsTheFormatWantsThem)
{
    // b_bytes is declared before a_total and is expected first, so the output follows declaration
    // and not the alphabet. never_given gets no sample and must leave neither a HELP nor a TYPE
    // line.
    Metrics m;
    m.declare(never_given);
    m.declare(b_bytes);
    m.declare(a_total);
    // This is the largest uint64_t; passed through a double it would round up to
    // 18446744073709551616. The label with the empty value is expected to vanish from the text,
    // name included.
    m.add(b_bytes, {{"name", "quote \" back \\ line\n end"}, {"empty", ""}}, uint64_t(18446744073709551615ull));
    // Bytes that are no UTF-8 (a lone continuation, a truncated sequence, an
    // overlong slash) become U+FFFD; valid multi-byte text stays.
    m.add(b_bytes, {{"name", std::string("x\x80y\xe2\x82z\xc0\xaf") + "\xc3\xa9\xf0\x9f\x8e\xa5"}},
          0.1);
    // The first sample of a label set wins.
    m.add(b_bytes, {{"name", "dup"}}, uint64_t(1));
    m.add(b_bytes, {{"name", "dup"}}, uint64_t(2));
    m.add(a_total, {}, 2.5e-7);
    // Having no labels counts as a label set too: 2.5e-7 was first, so 1.0 is dropped.
    m.add(a_total, {}, 1.0);
    m.add(a_total, {{"k", "nan"}}, std::nan(""));
    m.add(a_total, {{"k", "inf"}}, -HUGE_VAL);
    // A family given a sample before it is declared is kept, after the
    // declared ones: no sample is lost.
    m.add(undeclared, {}, uint64_t(1));
    // EF BF BD is U+FFFD in UTF-8. There is one for each bad byte, not for each bad sequence: \x80
    // gives one, \xe2\x82 two and \xc0\xaf two.
    EXPECT_EQ(m.text(),
              "# HELP vestra_tarvio_b_bytes Help with a \\\\ backslash\\nand a line feed.\n"
              "# TYPE vestra_tarvio_b_bytes gauge\n"
              "vestra_tarvio_b_bytes{name=\"quote \\\" back \\\\ line\\n end\"} 18446744073709551615\n"
              "vestra_tarvio_b_bytes{name=\"x\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd"
              "\xc3\xa9\xf0\x9f\x8e\xa5\"} 0.1\n"
              "vestra_tarvio_b_bytes{name=\"dup\"} 1\n"
              "# HELP vestra_tarvio_a_total Second declared, after b.\n"
              "# TYPE vestra_tarvio_a_total counter\n"
              "vestra_tarvio_a_total 2.5e-07\n"
              "vestra_tarvio_a_total{k=\"nan\"} NaN\n"
              "vestra_tarvio_a_total{k=\"inf\"} -Inf\n"
              "# HELP vestra_tarvio_undeclared Given a sample, never declared.\n"
              "# TYPE vestra_tarvio_undeclared gauge\n"
              "vestra_tarvio_undeclared 1\n");
}

class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/tarvio-prom.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        for (const std::string &n : names())
            unlink((dir + "/" + n).c_str());
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        DIR *d = opendir(dir.c_str());
        // A directory that cannot be opened gives an empty list, as the condition is null at once.
        while (struct dirent *e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        if (d)
            closedir(d);
        return out;
    }
    std::string read(const std::string &path) const
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(AtomicWrite, ReplacesTheFileWholeWithTheUmasksMode)
{
    const std::string file = dir + "/m.prom";
    std::string error;
    const mode_t old = umask(027);
    const bool first = write_file_atomically(file, "one\n", &error);
    // The umask belongs to the whole process. It is put back before the assertion, which on
    // failure would return and leave 027 to later tests.
    umask(old);
    ASSERT_TRUE(first) << error;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640; the 0600 that mkstemp gives a file would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(write_file_atomically(file, "two\n", &error)) << error;
    EXPECT_EQ(read(file), "two\n");
    // No temporary file stays behind.
    EXPECT_EQ(names(), std::vector<std::string>{"m.prom"});
}

TEST_F(AtomicWrite, FailuresSayWhatAndLeaveNothing)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("loop", (dir + "/sub/loop").c_str()), 0);
    const struct {
        const char *what;
        std::string path;
        std::string said; // part of the message
    } cases[] = {
        {"directory missing", dir + "/none/m.prom", "No such file or directory"},
        // The rename over a directory fails once the data is written.
        {"a directory in the way", dir + "/sub", "renaming"},
        {"no file name", dir + "/", "names no file"},
        {"a link to itself", dir + "/sub/loop", "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(write_file_atomically(c.path, "data\n", &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // Only sub may be there after each case: no temporary file, and no missing directory
        // created on the way.
        EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    }
}

} // namespace
