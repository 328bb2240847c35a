// SPDX-License-Identifier: MIT
// The tool as a user runs it: command line, device table, database reports.

#include <map>
#include <sstream>

#include "harness.h"

using namespace tarvio_test;

namespace {


std::string usage(const std::string &prog)
{
    return "vestra: " + prog + "-version 0.1.1\n"
           "usage: " + prog + " [-format] [-options ...]\n"
           "\n"
           "\t-h --help         : Print help and exit\n"
           "\t-v --version      : Print the version and exit\n"
           "\nformat can be\n"
           "\t-u --vdpau        : Show  encode/decode vdpauinfo\n"
           "\t-a --va           : Show  encode/decode  the vainfo\n"
           "\t-t --top          : Show  GPU top state output hardware information\n"
           "\t-l --list         : list support GPU libary data information\n"
           "\t-q --query-gpu    : query-gpu  support information from library. please input the ID "
           "vendor:device; for RezeZozAre example: -q 0731:7200\n"
           "\n";
}

const std::string tool = "/usr/bin/vestra-tarvio";

} // namespace

TEST(Cli, NoOptionsPrintsOnlyTheTable)
{
    REQUIRE_NAMESPACE();
    Machine m;
    Result r = m.tool({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, empty_table);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, DeviceTableRowsNamesAndOrder)
{
    REQUIRE_NAMESPACE();
    Machine m;
    // Added out of order: the table follows the PCI address.
    m.add_pci({"0000:03:00.0", 0x10de, 0x1c82, 0x030200, "nouveau"});
    m.add_pci({"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"});
    m.add_pci({"0000:00:1f.3", 0x8086, 0xa348, 0x040300, "snd_hda_intel"}); // audio: not kept
    m.add_pci({"0000:02:00.0", 0x1234, 0x0001, 0x038000, ""});  // unknown names, no driver
    m.add_pci({"0000:04:00.0", 0x1002, 0xbeef, 0x030000, "amdgpu"});
    Result r = m.tool({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              table_header + table_rule +
                  "0x0300, 1002:6613, @0000:01:00.0, \tradeon,   \tAdvanced Micro Devices, Inc. "
                  "[AMD/ATI],  \tOland PRO [Radeon R7 240/340 / Radeon 520]; \n"
                  "0x0380, 1234:0001, @0000:02:00.0, \t,   \tTest Vendor Without Devices,  \t(null); \n"
                  "0x0302, 10de:1c82, @0000:03:00.0, \tnouveau,   \tNVIDIA Corporation,  \tGP107 "
                  "[GeForce GTX 1050 Ti]; \n"
                  "0x0300, 1002:beef, @0000:04:00.0, \tamdgpu,   \tAdvanced Micro Devices, Inc. "
                  "[AMD/ATI],  \t(null); \n" +
                  table_rule);
}

TEST(Cli, AtMostFourDevicesLowestAddressesFirst)
{
    REQUIRE_NAMESPACE();
    Machine m;
    for (int i = 5; i >= 1; i--) {
        char addr[32];
        snprintf(addr, sizeof addr, "0000:0%d:00.0", i);
        m.add_pci({addr, 0x8086, 0x5912, 0x030000, "i915"});
    }
    Result r = m.tool({});
    EXPECT_EQ(r.status, 0);
    for (int i = 1; i <= 4; i++)
        EXPECT_NE(r.out.find("@0000:0" + std::to_string(i) + ":00.0"), std::string::npos) << i;
    EXPECT_EQ(r.out.find("@0000:05:00.0"), std::string::npos);
}

TEST(Cli, ConfigurationSpaceFallbackAndOddEntries)
{
    REQUIRE_NAMESPACE();
    Machine m;
    PciDev cfg_only{"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"};
    cfg_only.attributes = false;
    m.add_pci(cfg_only);
    PciDev short_cfg{"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"};
    short_cfg.attributes = false;
    m.add_pci(short_cfg);
    m.write("pci/0000:02:00.0/config", std::string(47, '\x03')); // under 48 bytes: skipped
    m.write("pci/not-a-pci-address/vendor", "0x10de\n");        // skipped, not a device
    // A driver link longer than the 47 characters read: the name is cut.
    m.add_pci({"0000:05:00.0", 0x10de, 0x1c82, 0x030000, ""});
    std::filesystem::create_symlink("../../../bus/pci/drivers/averyveryverylongdrivernamebeyond",
                                    m.pci() / "0000:05:00.0" / "driver");
    Result r = m.tool({});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("0x0300, 0731:7200, @0000:01:00.0, \tjmgpu,   \tJingjia"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("@0000:02:00.0"), std::string::npos);
    // "../../../bus/pci/drivers/" is 25 characters, so 22 of the name remain.
    EXPECT_NE(r.out.find("@0000:05:00.0, \taveryveryverylongdrive,"), std::string::npos) << r.out;
}

TEST(Cli, UnreadableConfigurationStopsTheScan)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:01:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    // No attribute files, and "config" is a directory: reading it fails.
    std::filesystem::create_directories(m.pci() / "0000:02:00.0" / "config");
    m.add_pci({"0000:03:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
    Result r = m.tool({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("error sysfs_pci_device_linux_read \n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("@0000:01:00.0"), std::string::npos);
    EXPECT_EQ(r.out.find("@0000:03:00.0"), std::string::npos);
}

TEST(Cli, HelpVersionAndOptionErrors)
{
    REQUIRE_NAMESPACE();
    Machine m;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_tail; // what stderr must end with
    };
    const std::string error_path = "Unhandled error in getopt missing argument\n" + usage(tool);
    const Case cases[] = {
        {{"-h"}, 0, "", usage(tool)},
        {{"--help", "--bogus"}, 0, "", usage(tool)},
        {{"--bogus", "-h"}, 1, "", error_path},
        {{"-x"}, 1, "", error_path},
        {{"-v"}, 0, tool + "-version 0.1.1\n", ""},
        {{"--ver"}, 0, tool + "-version 0.1.1\n", ""},
        {{"--v"}, 1, "", error_path},
        {{"-q"}, 1, "", error_path},
        {{"--query-gpu"}, 1, "", error_path},
        {{"--query-gpux", "0731:7200"}, 1, "", error_path},
        {{"-l", "--query"}, 1, "", error_path},
        {{"--driver-timeout=0.5", "-h"}, 0, "", usage(tool)},
        {{"--driver-timeout", "3600", "-h"}, 0, "", usage(tool)},
        {{"--driver-timeout=0.4"}, 1, "", error_path},
        {{"--driver-timeout=1e1"}, 1, "", error_path},
        {{"--driver-timeout=-2"}, 1, "", error_path},
        {{"--driver-timeout"}, 1, "", error_path},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &a : c.args)
            name += a + " ";
        Result r = m.tool(c.args);
        EXPECT_EQ(r.status, c.status) << name;
        EXPECT_EQ(r.out, c.out) << name;
        ASSERT_GE(r.err.size(), c.err_tail.size()) << name;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_tail.size()), c.err_tail) << name;
        if (c.err_tail == error_path) { // the parser's own diagnostic comes first
            EXPECT_GT(r.err.size(), error_path.size()) << name;
        }
    }
    const Result r = m.tool({"--driver-timeout=0.4"});
    EXPECT_EQ(r.err.rfind(tool + ": --driver-timeout: '0.4' is no number of seconds from 0.5 to 3600\n", 0),
              0u)
        << r.err;
}

TEST(Cli, VersionEchoesTheProgramNameAsInvoked)
{
    REQUIRE_NAMESPACE();
    Machine m;
    Result r = m.run({"sh", "-c", "cd /usr/bin && exec ./vestra-tarvio -v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "./vestra-tarvio-version 0.1.1\n");
}

TEST(Cli, QueryOptionFormsAndFixedReportOrder)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.no_db();
    m.write("work/config/tarviolib.csv",
            "# pci_vid_pid,chip_name,device_name,vendor_name,class_id,sub_vid_pid,driver_name,codec_support\n"
            "0731:7200,JM7200,JM7200 Graphics Card,Jingjia,0x0300,ffff:ffff,jmgpu,vaapi\n"
            "10de:1c82,GP107,GeForce GTX 1050 Ti,NVIDIA,0x0300,ffff:ffff,nouveau,vdpau\n");
    const std::string jm = "search_pci [vendor:dev] 0731:7200\n"
                           "0731:7200 JM7200,JM7200 Graphics Card,Jingjia,0x0300,ffff:ffff,jmgpu,vaapi\n";
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--query", "0731:7200"}, {"--query=0731:7200"}, {"-q", "0731:7200"},
             {"-q0731:7200"}, {"--qu", "0731:7200"}, {"-q", "10de:1c82", "-q", "0731:7200"},
             // The usage text's name; --query's prefixes are also prefixes of
             // it, and name the same option.
             {"--query-gpu", "0731:7200"}, {"--query-gpu=0731:7200"}, {"--query-g", "0731:7200"},
             {"--quer", "0731:7200"}, {"--q=0731:7200"}, {"--query-gpu", "10de:1c82", "--query=0731:7200"},
             {"operand", "-q", "0731:7200", "another"}}) {
        Result r = m.tool(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, empty_table + "--query-gpu  ---by zel---0731:7200  \n" + jm) << args[0];
    }
    // Listing comes before the query whatever the order given.
    const std::string listing =
        "0731:7200 JM7200,JM7200 Graphics Card,Jingjia,0x0300,ffff:ffff,jmgpu,vaapi\n"
        "10de:1c82 GP107,GeForce GTX 1050 Ti,NVIDIA,0x0300,ffff:ffff,nouveau,vdpau\n";
    Result a = m.tool({"-q", "0731:7200", "-l"});
    Result b = m.tool({"-l", "-q", "0731:7200"});
    EXPECT_EQ(a.out, empty_table + listing + "--query-gpu  ---by zel---0731:7200  \n" + jm);
    EXPECT_EQ(a.out, b.out);
}

TEST(Cli, QueryOfTheDevicesPresent)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.no_db();
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.add_pci({"0000:02:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
    m.write("work/config/tarviolib.csv", "0731:7200,JM7200,Card,Jingjia,0x0300,ffff:ffff,jmgpu,vaapi\n");
    Result r = m.tool({"-q", "10de"});
    EXPECT_EQ(r.status, 0);
    const std::string hy = std::string(44, '-') + "\n";
    size_t start = r.out.find("--query-gpu");
    ASSERT_NE(start, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(start),
              "--query-gpu  ---by zel---10de  \n"
              "\n# show current system Multimedia device library info:\n" +
                  hy + "search_pci [vendor:dev] 0731:7200\n"
                       "0731:7200 JM7200,Card,Jingjia,0x0300,ffff:ffff,jmgpu,vaapi\n" +
                  hy + "search_pci [vendor:dev] 10de:1c82\n");

    Machine empty;
    Result e = empty.tool({"-q", "x"});
    EXPECT_EQ(e.out, empty_table + "--query-gpu  ---by zel---x  \n"
                                   "\n# show current system Multimedia device library info:\n");

    // Without a database each device's lookup tries the loader again, and
    // the loader says so each time.
    const std::string msg = "no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n";
    Machine none;
    none.no_db();
    none.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    none.add_pci({"0000:02:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
    Result n = none.tool({"-q", "10de"});
    EXPECT_EQ(n.status, 0);
    start = n.out.find("--query-gpu");
    ASSERT_NE(start, std::string::npos) << n.out;
    EXPECT_EQ(n.out.substr(start),
              "--query-gpu  ---by zel---10de  \n"
              "\n# show current system Multimedia device library info:\n" +
                  hy + "search_pci [vendor:dev] 0731:7200\n" + msg + hy +
                  "search_pci [vendor:dev] 10de:1c82\n" + msg);
}

TEST(Cli, DatabaseSearchPathMergeAndMissingDatabase)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.no_db();
    // The earliest file of the search path wins; every readable file is merged.
    m.write("usr/share/tarviolib.csv", "10de:1c82,FROM-USR-SHARE\n");
    m.write("usr/share/vestra-tarvio/tarviolib.csv", "10de:1c82,FROM-VESTRA\n1002:6613,ONLY-VESTRA\n");
    m.write("usr/local/share/vestra-tarvio/tarviolib.csv", "8086:5912,ONLY-LOCAL\n");
    m.write("work/config/tarviolib.csv", "10DE:1C82,FROM-CONFIG\n0731:7200,ONLY-CONFIG\n");
    Result r = m.tool({"-l"});
    EXPECT_EQ(r.out, empty_table +
                         "0731:7200 ONLY-CONFIG\n"
                         "1002:6613 ONLY-VESTRA\n"
                         "10de:1c82 FROM-USR-SHARE\n"
                         "8086:5912 ONLY-LOCAL\n");
    Result q = m.tool({"-q", "10DE:1C82"});
    EXPECT_EQ(q.out, empty_table + "--query-gpu  ---by zel---10DE:1C82  \n"
                                   "search_pci [vendor:dev] 10DE:1C82\n10de:1c82 FROM-USR-SHARE\n");

    Machine none;

    none.no_db();
    const std::string msg = "no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n";
    Result n = none.tool({"-l", "-q", "0731:7200"});
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.out, empty_table + msg + "--query-gpu  ---by zel---0731:7200  \n"
                                         "search_pci [vendor:dev] 0731:7200\n" + msg);
}

// A database path that names a device, a FIFO without a writer or a
// directory is passed over like a missing file, promptly: /dev/zero would
// never end and a FIFO would block the open.
TEST(Cli, DatabaseThatIsNoFileCountsAsMissing)
{
    REQUIRE_NAMESPACE();
    const std::string msg = "no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n";
    for (const char *kind : {"/dev/zero", "fifo", "directory"}) {
        SCOPED_TRACE(kind);
        Machine m;
        m.no_db();
        m.special("work/config/tarviolib.csv", kind);
        Result r = m.tool({"-l", "-q", "0731:7200"}, 20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, empty_table + msg + "--query-gpu  ---by zel---0731:7200  \n"
                                             "search_pci [vendor:dev] 0731:7200\n" + msg);
        // Beside a real file, only the real file's rows.
        m.write("usr/share/vestra-tarvio/tarviolib.csv", "0731:7200,REAL\n");
        Result q = m.tool({"-q", "0731:7200"}, 20);
        EXPECT_EQ(q.out, empty_table + "--query-gpu  ---by zel---0731:7200  \n"
                                       "search_pci [vendor:dev] 0731:7200\n0731:7200 REAL\n");
    }
}

TEST(Cli, ShippedDatabaseIsInstalledAndFound)
{
    REQUIRE_NAMESPACE();
    Machine m;
    Result r = m.tool({"-q", "0731:ffff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("search_pci [vendor:dev] 0731:ffff\n0731:ffff "), std::string::npos) << r.out;
}

// Started with a standard descriptor closed (a service or cron job), the
// tool puts nothing of its own there: while the VA driver is asked, each of
// descriptors 0 to 2 is the one given or /dev/null, opened for the other
// direction where it was closed, and the streams left open carry what they
// carry in a run with all three. Output that has nowhere to go ends the run
// with 1 and a message; the document of a --json run is such output.
TEST(Cli, ClosedStandardDescriptorsTakeNothing)
{
    REQUIRE_NAMESPACE();
    const struct {
        int closed;
        bool json;
        int status;
        const char *err; // said in addition
    } cases[] = {
        {0, true, 0, ""},
        {1, true, 1, "--json: writing the document: Bad file descriptor\n"},
        {2, true, 0, ""},
        {1, false, 1, "vestra-tarvio: writing standard output failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("descriptor " + std::to_string(c.closed) + (c.json ? " closed, --json" : " closed"));
        // binfmt_misc hands an emulator the program's file on the lowest
        // free descriptor, and qemu-user takes descriptor 0 there for none
        // and keeps it open: the program never finds 0 closed. The native
        // builds check this case.
        if (c.closed == 0 && under_emulator())
            continue;
        Machine m;
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        m.with_runtime_dir();
        m.with_render_node();
        std::vector<std::string> args = {"-a"};
        if (c.json)
            args.push_back("--json");
        m.with_va("profile H264Main VLD\n");
        const Result open = m.tool(args);
        ASSERT_EQ(open.status, 0) << open.err;
        m.with_va("fds " + (m.root / "fds").string() + "\nprofile H264Main VLD\n");
        std::vector<std::string> argv = {"sh", "-c",
                                         "exec " + std::to_string(c.closed) + ">&-; exec \"$@\"",
                                         "sh", tool};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = m.run(argv);
        EXPECT_EQ(r.status, c.status);
        if (c.closed != 1) {
            EXPECT_EQ(r.out, open.out);
        }
        if (c.closed != 2) {
            EXPECT_EQ(r.err, open.err + c.err);
        }
        if (c.json && c.closed != 1) {
            EXPECT_TRUE(json_of(r).is_object());
        }
        std::istringstream listed(m.file("fds"));
        int fd;
        std::string flags, target;
        std::map<int, int> seen;
        while (listed >> fd >> flags && std::getline(listed >> std::ws, target)) {
            if (fd > 2)
                continue;
            seen[fd]++;
            if (fd != c.closed) {
                EXPECT_TRUE(target == "/dev/null" || target.rfind("pipe:", 0) == 0)
                    << fd << " " << target;
                continue;
            }
            EXPECT_EQ(target, "/dev/null");
            // A --json run has its own /dev/null there while the reports run.
            if (!(c.json && fd == 1)) {
                EXPECT_EQ(std::stoul(flags, nullptr, 8) & 3, fd == 0 ? 1u : 0u) << flags;
            }
        }
        // Each time the driver is asked, all three are held.
        EXPECT_GT(seen[0], 0) << m.file("fds");
        EXPECT_EQ(seen[1], seen[0]) << m.file("fds");
        EXPECT_EQ(seen[2], seen[0]) << m.file("fds");
    }
}

// Names the machine's files choose (a driver's, a database row's) reach the
// terminal with each control byte, C1 control (raw or encoded), bidi
// override and invalid byte replaced by '?'; accented letters stay.
TEST(Cli, NamesFromFilesReachTheTerminalAsPrintableText)
{
    REQUIRE_NAMESPACE();
    Machine m;
    const std::string hostile = "\x1b[2J\xc2\x9b" "31m\x9b\xe2\x80\xae" "caf\xc3\xa9\xff";
    const std::string shown = "?[2J?31m??caf\xc3\xa9?";
    m.add_pci({"0000:01:00.0", 0x1002, 0x6613, 0x030000, "r" + hostile});
    m.db("1002:6613,Oland" + hostile + ",R7 240,AMD,0x0300,ffff:ffff,radeon,vaapi\n");
    const std::string row = "1002:6613 Oland" + shown + ",R7 240,AMD,0x0300,ffff:ffff,radeon,vaapi\n";
    const struct {
        std::vector<std::string> args;
        std::string shows;
    } cases[] = {
        {{}, "@0000:01:00.0, \tr" + shown + ",   \t"},
        {{"-l"}, table_rule + row},
        {{"-q", "1002:6613"}, "search_pci [vendor:dev] 1002:6613\n" + row},
        {{"-q", "present"}, "search_pci [vendor:dev] 1002:6613\n" + row},
    };
    for (const auto &c : cases) {
        std::string name = "table";
        for (const auto &a : c.args)
            name += " " + a;
        SCOPED_TRACE(name);
        const Result r = m.tool(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        for (const char *raw : {"\x1b", "\x9b", "\xc2\x9b", "\xe2\x80\xae", "\xff"})
            EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    }
}

// The watch mode refuses operands, and every run refuses a value of --watch
// or --prometheus given apart from its option, through the option errors'
// path and before anything is printed; the reports' runs ignore other
// operands still (see QueryOptionFormsAndFixedReportOrder and
// Json.OptionRulesStayTheTextModes).
TEST(Cli, WatchAndDetachedValuesRefuseOperands)
{
    REQUIRE_NAMESPACE();
    Machine m;
    const std::string error_path = "Unhandled error in getopt missing argument\n" + usage(tool);
    const std::string watch_value = "; --watch takes its value as --watch=VALUE";
    const std::string prometheus_value = "; --prometheus takes its value as --prometheus=VALUE";
    const struct {
        std::vector<std::string> args;
        std::string message; // after "unexpected operand "
    } cases[] = {
        {{"--watch", "5"}, "'5'" + watch_value},
        {{"-t", "--watch", "0.5", "--count=2"}, "'0.5'" + watch_value},
        {{"--watch=2", "--count=1", "1"}, "'1'"},
        {{"extra", "--watch"}, "'extra'"},
        {{"--json", "--watch", "--", "-t"}, "'-t'"},
        {{"--prometheus", "out.prom"}, "'out.prom'" + prometheus_value},
        {{"-l", "--prometheus", "out.prom", "--json"}, "'out.prom'" + prometheus_value},
        {{"--watch", "--prometheus", "out.prom"}, "'out.prom'" + prometheus_value},
    };
    for (const auto &c : cases) {
        std::string name;
        for (const auto &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        const Result r = m.tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, tool + ": unexpected operand " + c.message + "\n" + error_path);
    }
    EXPECT_FALSE(fs::exists(m.workdir() / "out.prom"));
    // Values joined to their options, an option after the value-less one and
    // the reports' operands still run.
    const std::string file = (m.root / "out.prom").string();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--watch", "--count=1", "--json"}, {"--watch", "-t", "--count=1"},
          {"--prometheus=" + file, "extra"}, {"--prometheus", "-l"}, {"-l", "--driver-timeout=5", "extra"}}) {
        const Result r = m.tool(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    EXPECT_TRUE(fs::exists(file));
}
