// SPDX-License-Identifier: MIT
// The installed tree as its users meet it: the manual pages render cleanly
// and document every option, bash-completion finds the completion where it
// looks, and the client example builds through pkg-config against the
// installed header and library and reads the library's answers correctly.

#include <fstream>
#include <sstream>

#include "harness.h"

using namespace tarvio_test;

namespace {

const std::string stage = TARVIO_STAGE_DIR;
const std::string example_src = std::string(TARVIO_SOURCE_DIR) + "/examples/tarvio-query.c";
const std::string decoders_src = std::string(TARVIO_SOURCE_DIR) + "/examples/tarvio-decoders.c";
const std::string encoders_src = std::string(TARVIO_SOURCE_DIR) + "/examples/tarvio-encoders.c";

Result render(const std::string &page)
{
    return run_capture({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "--warnings", "-l",
                        stage + INSTALL_MANDIR + "/" + page});
}

// This program's own lines, without the library's diagnostics.
std::string own_lines(const std::string &out)
{
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line))
        if (line.rfind("tarvio-query: ", 0) == 0)
            kept += line + "\n";
    return kept;
}

// A device whose render node the fake VA driver answers with one profile,
// which it decodes and encodes, for the per-device examples.
void av1_device(Machine &m, const std::string &pci)
{
    m.write("pci/" + pci + "/drm/renderD128/dev", "226:128\n");
    m.with_render_node();
    m.with_va("profile AV1Profile0 VLD EncSliceLP\nsurface AV1Profile0 MaxWidth=8192 MaxHeight=4352\n"
              "rtformat AV1Profile0 0x101\n"
              "attrib AV1Profile0 EncSliceLP RateControl=0x416 MaxPictureWidth=4096 "
              "MaxPictureHeight=2304\n");
}

const std::string av1_line =
    "tarvio-decoders: 0000:01:00.0 /dev/dri/renderD128 VA-API: AV1 Main, 10-bit 4:2:0, up to "
    "8192x4352\n";
const std::string av1_encoder_line =
    "tarvio-encoders: 0000:01:00.0 /dev/dri/renderD128 VA-API: AV1 Main, low-power, 10-bit 4:2:0, "
    "up to 4096x2304, rate control CBR VBR CQP QVBR (fake VA driver)\n";

} // namespace

TEST(ManPages, RenderWithoutWarningsAndNameThisBuild)
{
    for (const char *page : {"man1/vestra-tarvio.1", "man3/libtarvio.3"}) {
        SCOPED_TRACE(page);
        Result r = render(page);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_GT(r.out.size(), 2000u);
        EXPECT_EQ(r.out.find('@'), std::string::npos) << "unsubstituted placeholder";
    }
    Result tool = render("man1/vestra-tarvio.1");
    EXPECT_NE(tool.out.find(std::string(TARVIO_LIBDIR) + "/" + INSTALL_SELFTEST_LIBRARY),
              std::string::npos);
    // Every option the tool accepts has its own entry.
    for (const char *tag : {"-u, --vdpau", "-a, --va", "-d ", "-t, --top", "-l, --list",
                            "-q, --query text", "--json", "--diagnose", "--watch[=seconds]",
                            "--count=n", "--prometheus[=FILE]", "-h, --help",
                            "-v, --version"}) {
        EXPECT_NE(tool.out.find(std::string("\n       ") + tag), std::string::npos)
            << "no entry for " << tag;
    }
}

TEST(ManPages, LibraryPageExampleBuilds)
{
    // The EXAMPLE section's program, unescaped from roff, builds as it stands.
    std::string roff = slurp(stage + INSTALL_MANDIR + "/man3/libtarvio.3");
    size_t sec = roff.find(".SH EXAMPLE");
    ASSERT_NE(sec, std::string::npos);
    size_t ex = roff.find(".EX\n", sec), ee = roff.find(".EE\n", sec);
    ASSERT_TRUE(ex != std::string::npos && ee != std::string::npos && ex < ee);
    std::string code = roff.substr(ex + 4, ee - ex - 4), plain;
    for (size_t i = 0; i < code.size(); i++) {
        if (code[i] == '\\' && i + 1 < code.size() && (code[i + 1] == 'e' || code[i + 1] == '-')) {
            plain += code[i + 1] == 'e' ? '\\' : '-';
            i++;
        } else {
            plain += code[i];
        }
    }
    Machine m;
    m.write("page-example.c", plain);
    Result c = build_installed_client((m.root / "page-example.c").string(), (m.root / "page-example").string());
    EXPECT_EQ(c.status, 0) << plain << c.out << c.err;
}

TEST(Completion, BashCompletionLoadsItAndCompletesOptionsAndIds)
{
    REQUIRE_NAMESPACE();
    if (!fs::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    Machine m;
    // The tool's own database plus a local one, both read by the completion.
    m.write("usr/share/vestra-tarvio/tarviolib.csv",
            "# comment 1111:2222\n10de:1c82,a,b,c,d,e,f,vdpau\n10DE:1C8C,a,b,c,d,e,f,vdpau\n"
            "10de:1d01,a,b,c,d,e,f,vdpau\n");
    m.write("work/config/tarviolib.csv", "0731:7200,a,b,c,d,e,f,vaapi\nshort\n");
    m.write("probe.sh",
            "source /usr/share/bash-completion/bash_completion\n"
            // Loaded on demand from where bash-completion looks for it.
            "_completion_loader vestra-tarvio\n"
            "complete -p vestra-tarvio\n"
            "t() { COMP_LINE=$1; COMP_POINT=${#1}; shift; COMP_WORDS=(\"$@\");\n"
            "      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _vestra_tarvio;\n"
            "      echo \"$COMP_LINE|${COMPREPLY[*]}\"; }\n"
            // Words as bash splits them: ':' and '=' break words.
            "t 'vestra-tarvio --v' vestra-tarvio --v\n"
            "t 'vestra-tarvio -' vestra-tarvio -\n"
            "t 'vestra-tarvio -l --j' vestra-tarvio -l --j\n"
            "t 'vestra-tarvio --w' vestra-tarvio --w\n"
            "t 'vestra-tarvio --watch --count ' vestra-tarvio --watch --count ''\n"
            "t 'vestra-tarvio -q 10de:1c' vestra-tarvio -q 10de : 1c\n"
            "t 'vestra-tarvio -q 10DE:1C8' vestra-tarvio -q 10DE : 1C8\n"
            "t 'vestra-tarvio --query=07' vestra-tarvio --query = 07\n"
            "t 'vestra-tarvio -q ' vestra-tarvio -q ''\n"
            "t 'vestra-tarvio -l ' vestra-tarvio -l ''\n"
            // A file after --prometheus= (or a prefix of it), nothing after
            // the option alone.
            "t 'vestra-tarvio --prometheus=" + (m.root / "met").string() + "' vestra-tarvio --prometheus = " +
                (m.root / "met").string() + "\n"
            "t 'vestra-tarvio --prom=" + (m.root / "met").string() + "' vestra-tarvio --prom = " +
                (m.root / "met").string() + "\n"
            "t 'vestra-tarvio --prometheus ' vestra-tarvio --prometheus ''\n");
    m.write("metrics/.keep", "");
    Result r = m.run({"bash", (m.root / "probe.sh").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _vestra_tarvio vestra-tarvio\n"
                     "vestra-tarvio --v|--vdpau --va --version\n"
                     "vestra-tarvio -|-u --vdpau -a --va -d -t --top -l --list -q --query --json "
                     "--diagnose --watch --count --prometheus --driver-timeout -h --help -v --version\n"
                     "vestra-tarvio -l --j|--json\n"
                     "vestra-tarvio --w|--watch\n"
                     "vestra-tarvio --watch --count |\n"
                     "vestra-tarvio -q 10de:1c|1c82 1c8c\n"
                     "vestra-tarvio -q 10DE:1C8|1c82 1c8c\n"
                     "vestra-tarvio --query=07|0731:7200\n"
                     "vestra-tarvio -q |0731:7200 10de:1c82 10de:1c8c 10de:1d01\n"
                     "vestra-tarvio -l |\n"
                     "vestra-tarvio --prometheus=" + (m.root / "met").string() + "|" +
                         (m.root / "metrics").string() + "\n"
                     "vestra-tarvio --prom=" + (m.root / "met").string() + "|" +
                         (m.root / "metrics").string() + "\n"
                     "vestra-tarvio --prometheus |\n");
}

TEST(ClientExample, BuildsAgainstTheInstalledTreeAndReadsFixedLimits)
{
    REQUIRE_NAMESPACE();
    Machine m;
    const std::string exe = (m.root / "tarvio-query").string();
    Result c = build_installed_client(example_src, exe);
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    // A Zhaoxin board: every family gets the library's fixed limits.
    m.add_pci({"0000:01:00.0", 0x1d17, 0x3a03, 0x030000, "zx"});
    Result r = m.run({exe});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const char *f : {"MPEG1", "MPEG2", "MPEG4", "H264", "VC1", "DIVX4", "DIVX5", "HEVC"})
        expected += std::string("tarvio-query: ") + f + ": fixed limits 4096x4096 (answer 7447)\n";
    EXPECT_EQ(own_lines(r.out), expected);

    Result bad = m.run({exe, "HEVC", "H265"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(own_lines(bad.out), "tarvio-query: HEVC: fixed limits 4096x4096 (answer 7447)\n");
    EXPECT_EQ(bad.err, "tarvio-query: unknown codec family H265\n");
}

// The per-device interface's examples, decoding and encoding, as their
// header comments build them: each lists the device's answer, and names a
// failed question.
TEST(ClientExample, PerDeviceExampleBuildsWithPkgConfig)
{
    REQUIRE_NAMESPACE();
    const struct {
        const std::string &src;
        const char *name;
        const std::string &line;
    } examples[] = {{decoders_src, "tarvio-decoders", av1_line},
                    {encoders_src, "tarvio-encoders", av1_encoder_line}};
    for (const auto &e : examples) {
        SCOPED_TRACE(e.name);
        Machine m;
        const std::string exe = (m.root / e.name).string();
        Result c = build_installed_client(e.src, exe);
        ASSERT_EQ(c.status, 0) << c.out << c.err;
        m.add_pci({"0000:01:00.0", 0x8086, 0x5912, 0x030000, "i915"});
        av1_device(m, "0000:01:00.0");
        Result r = m.run({exe, "/dev/dri/renderD128", "0000:05:00.0"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, e.line + e.name + ": 0000:05:00.0: no display controller at that "
                                           "address or render node\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ClientExample, BuildsWithCMakeFindPackageAgainstTheInstalledTree)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:01:00.0", 0x1d17, 0x3a03, 0x030000, "zx"});
    av1_device(m, "0000:01:00.0");
    // Configured and built inside the simulated machine, whose /usr holds
    // the staged install, as a client programmer's machine holds the real one.
    const std::string build = (m.root / "cmake-build").string();
    auto configure = [&](const std::string &dir, const std::string &want) {
        std::vector<std::string> argv = {
            INSTALL_CMAKE, "-S", INSTALL_CMAKE_CLIENT, "-B", dir, "-DEXAMPLE=" + example_src,
            "-DDECODERS_EXAMPLE=" + decoders_src, "-DENCODERS_EXAMPLE=" + encoders_src,
            "-DWANT_VERSION=" + want,
            "-DCMAKE_C_FLAGS=-std=c11 -pedantic -Wall -Wextra -Werror " INSTALL_SAN_FLAGS};
        if (*INSTALL_TOOLCHAIN_FILE)
            argv.push_back("-DCMAKE_TOOLCHAIN_FILE=" INSTALL_TOOLCHAIN_FILE);
        return m.run(argv, 120);
    };
    Result c = configure(build, "0.1");
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    Result b = m.run({INSTALL_CMAKE, "--build", build}, 120);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    // The package found is the one in the library directory.
    EXPECT_NE(slurp(m.root / "cmake-build/CMakeCache.txt")
                  .find("libtarvio_DIR:PATH=" + std::string(TARVIO_LIBDIR) + "/cmake/libtarvio\n"),
              std::string::npos);

    Result r = m.run({build + "/tarvio-query", "H264", "HEVC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(own_lines(r.out), "tarvio-query: H264: fixed limits 4096x4096 (answer 7447)\n"
                                "tarvio-query: HEVC: fixed limits 4096x4096 (answer 7447)\n");
    Result ldd = m.run({"readelf", "-d", build + "/tarvio-query"});
    EXPECT_NE(ldd.out.find("[libtarvio.so.0]"), std::string::npos) << ldd.out;

    // The per-device interface's client, built by the same package.
    Result d = m.run({build + "/tarvio-decoders"});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, av1_line);
    EXPECT_EQ(d.err, "");
    Result e = m.run({build + "/tarvio-encoders"});
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, av1_encoder_line);
    EXPECT_EQ(e.err, "");

    // A client that needs another major version is refused.
    Result other = configure(build + "-v1", "1.0");
    EXPECT_NE(other.status, 0);
    EXPECT_NE(other.err.find("/cmake/libtarvio/libtarvioConfig.cmake, version: " + std::string(TARVIO_VERSION)),
              std::string::npos)
        << other.err;
}

TEST(ClientExample, EveryRecordFieldArrivesWhereTheHeaderSaysUnderVdpau)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    Machine m;
    const std::string exe = (m.root / "tarvio-query").string();
    Result c = build_installed_client(example_src, exe);
    ASSERT_EQ(c.status, 0) << c.out << c.err;

    // Distinct limits in every field of the record, so a client whose idea
    // of the layout differed from the library's would print them shuffled.
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.write("work/config/tarviolib.csv", "10de:1c82,chip,device,vendor,0x03,ffff:ffff,nvidia,vdpau\n");
    m.with_vdpau("decoder 7 41 8160 1920 1088\ndecoder 8 51 8190 4096 2304\n"
                 "decoder 1 3 1620 720 576\n");
    m.with_x(x);
    Result r = m.run({exe, "H264", "MPEG2", "VC1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(own_lines(r.out),
              "tarvio-query: H264: 2 sub-profiles: H264_MAIN,H264_HIGH,\n"
              "tarvio-query: H264: H264_HIGH up to 4096x2304, level 51, 8190 macroblocks\n"
              "tarvio-query: MPEG2: 1 sub-profile: MPEG2_SIMPLE,\n"
              "tarvio-query: MPEG2: MPEG2_SIMPLE up to 720x576, level 3, 1620 macroblocks\n"
              "tarvio-query: VC1: no hardware decoding\n")
        << r.out << r.err;
}

// The shipped Ansible local-facts script, run by Debian's ansible-core as
// every host of a fleet would run it: the machine's devices and decoders
// appear under ansible_local, the same document the tool writes.
TEST(FleetFacts, AnsibleShowsDevicesAndDecoders)
{
    REQUIRE_NAMESPACE();
    if (run_capture({"sh", "-c", "command -v ansible"}).status != 0)
        GTEST_SKIP() << "ansible-core is not installed";
    Machine m;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.write("pci/0000:00:02.0/drm/renderD128/dev", "226:128\n");
    m.with_render_node();
    m.with_va("profile H264High VLD\nprofile HEVCMain VLD\n"
              "surface H264High MaxWidth=4096 MaxHeight=2304\n"
              "surface HEVCMain MaxWidth=8192 MaxHeight=4320\n");
    const fs::path facts = m.root / "facts.d";
    fs::create_directories(facts);
    fs::copy_file(stage + INSTALL_DOCDIR + "/examples/vestra_tarvio.fact", facts / "vestra_tarvio.fact");
    fs::permissions(facts / "vestra_tarvio.fact", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
    fs::create_directories(m.root / "home");
    m.env.push_back("HOME=" + (m.root / "home").string());
    Result r = m.run({"ansible", "localhost", "-c", "local", "-m", "setup", "-a",
                      "filter=ansible_local fact_path=" + facts.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t at = r.out.find("=> ");
    ASSERT_NE(at, std::string::npos) << r.out;
    nlohmann::json answer = nlohmann::json::parse(r.out.substr(at + 3), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << r.out;
    const nlohmann::json &got = answer["ansible_facts"]["ansible_local"]["vestra_tarvio"];
    ASSERT_TRUE(got.is_object()) << r.out;
    EXPECT_EQ(got["devices"][0]["pci_address"], "0000:00:02.0");
    ASSERT_EQ(got["decoders"].size(), 2u) << got;
    EXPECT_EQ(got["decoders"][0]["codec"], "H.264");
    EXPECT_EQ(got["decoders"][1]["max_width"], 8192);
    // What the tool itself writes on the same machine.
    nlohmann::json doc = json_of(m.tool({"--json"}));
    EXPECT_EQ(got, doc);
}
