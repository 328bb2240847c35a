// SPDX-License-Identifier: MIT
// The status report (-t) as a user runs it: vendor dispatch and the JM
// driver's status file.

#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;

namespace {

const std::string jm_start = "----ZEL VOR GPU Top START---- \n";
const std::string jm_rule = "\t-----------------------\n";

TEST(GpuTop, EmptyTableGivesOneLine)
{
    REQUIRE_NAMESPACE();
    Machine m;
    Result r = m.tool({"-t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(report_of(r.out), "number_device:0 \n");
    EXPECT_EQ(r.err, "");
}

TEST(GpuTop, DispatchByVendorWithStatusFileInPieces)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({"0000:03:00.0", 0x1234, 0x0001, 0x038000, ""}); // vendor without a monitor
    m.add_pci({"0000:04:00.0", 0x0731, 0x7200, 0x030200, "jmgpu"});
    // 250 bytes of lines of 30: pieces of 100, 100 and 50 start mid-line.
    std::string text;
    for (int i = 0; text.size() < 250; i++) {
        char line[48];
        snprintf(line, sizeof line, "status line %02d .............\n", i);
        text += line;
    }
    text.resize(250);
    text.back() = '\n';
    m.with_proc = true;
    m.write("proc/tarvio_0", text);

    Result r = m.tool({"--top"});
    EXPECT_EQ(r.status, 0);
    const std::string jm = jm_start + jm_rule + "\t" + text.substr(0, 100) + "\t" +
                           text.substr(100, 100) + "\t" + text.substr(200);
    EXPECT_EQ(report_of(r.out), "number_device:4 \n" + jm + "GPU intel to do  \n" + jm);
    EXPECT_EQ(r.err, "");
}

TEST(JmStatus, OddStatusFiles)
{
    REQUIRE_NAMESPACE();
    std::string nul_text = std::string(40, 'a') + '\0' + std::string(79, 'b') + "cdef\n";
    enum Kind { file, none, directory };
    const struct {
        const char *what;
        Kind kind;
        std::string content;
        std::string want;
    } cases[] = {
        {"empty file", file, "", jm_start + jm_rule},
        {"no status file", none, "", jm_start},
        // Reading a directory fails at once: the dump ends as at end of file.
        {"unreadable", directory, "", jm_start + jm_rule},
        // A NUL ends the text of its piece; the next piece prints in full.
        {"NUL byte", file, nul_text,
         jm_start + jm_rule + "\t" + std::string(40, 'a') + "\t" + std::string(20, 'b') + "cdef\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
        m.with_proc = true;
        if (c.kind == file)
            m.write("proc/tarvio_0", c.content);
        else if (c.kind == directory)
            fs::create_directories(m.proc() / "tarvio_0");
        Result r = m.tool({"-t"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(report_of(r.out), "number_device:1 \n" + c.want);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
