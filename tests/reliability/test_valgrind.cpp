// SPDX-License-Identifier: MIT
// Each report against the fakes, and the library's query path, under
// valgrind's memcheck: no memory error and nothing definitely lost. The
// sanitizer build has AddressSanitizer and LeakSanitizer in every run
// instead, and valgrind cannot run its programs.

#include <functional>

#include "rel_machine.h"

using namespace rel_test;

namespace {

// Runs the tool, a status helper and a client of the library under valgrind, one Case per command
// line. A case's setup fills its own RelMachine with fake boards and driver descriptions, and all
// cases share one X server. The commands are built first, run side by side, and then judged by
// exit status, by the counts summary() reads from valgrind's standard error, and by a piece of
// expected output. Results are matched to cases by index, so both lists must keep the same order.
struct Case {
    const char *what;
    std::function<void(RelMachine &, const XServer &)> setup;
    std::vector<std::string> argv; // after valgrind's own options
    // Searched for as a substring of standard output, so part of a line is enough, as with "Used
    // Time:".
    std::string shows;             // a line the run must print
};

// A number from valgrind's summary on standard error, e.g. the N of
// "ERROR SUMMARY: N errors"; -1 when the line is missing.
long long summary(const std::string &err, const std::string &label)
{
    size_t at = err.find(label);
    if (at == std::string::npos)
        return -1;
    std::string digits;
    // Commas are skipped because valgrind groups thousands: "1,234 bytes" gives 1234, and the
    // space ends the number.
    for (char c : err.substr(at + label.size(), 32))
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ',')
            break;
    // A label with no number after it also gives -1, so the checks against 0 fail instead of
    // taking it for a clean count.
    return digits.empty() ? -1 : std::stoll(digits);
}

} // namespace

TEST(Valgrind, ReportsAndLibraryQueryAgainstTheFakes)
{
    if (REL_SANITIZED)
        GTEST_SKIP() << "the sanitizer build checks every run with AddressSanitizer instead";
    if (run_capture({"valgrind", "--version"}).status != 0)
        GTEST_SKIP() << "valgrind is not installed (tools/deps.sh installs it)";
    REQUIRE_NAMESPACE();
    // Declared before the machines that use it, so it is destroyed after them.
    XServer x;
    REQUIRE_X(x);
    const std::string tool = "/usr/bin/vestra-tarvio";
    const std::string lib = std::string(TARVIO_LIBDIR) + "/libtarvio.so";
    const std::string va_desc = "profile H264Main VLD\nprofile MPEG2Main VLD\n"
                                "surface H264Main MinWidth=16*14 MaxWidth=1920 MaxHeight=1080\n";
    const std::string vdpau_desc = "decoder 7 41 8160 4096 2304\nvideo_surface 0 4096 4096\n"
                                   "video_surface_ycbcr 0 0\noutput_surface 0 8192 8192\n"
                                   "bitmap_surface 0 8192 8192\nmixer_feature 0\n"
                                   "mixer_parameter 0 16 4096\nmixer_attribute 2 0.0 1.0\n";
    // Holds the descriptions above by reference; its copies in the cases must not be called after
    // this test returns.
    auto boards = [&](RelMachine &m, const XServer &xs) {
        m.with_x(xs);
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        m.add_pci({"0000:02:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
        // Only two of the three boards get a row; 0731:7200 has none.
        m.db(row("10de:1c82", "vdpau") + row("8086:5912", "vaapi vdpau"));
        m.with_va(va_desc);
        m.with_vdpau(vdpau_desc);
    };
    const Case cases[] = {
        {"device table, listing and query of the devices present", boards, {tool, "-l", "-q", "all"},
         "search_pci [vendor:dev] 10de:1c82\n"},
        {"VA-API report", boards, {tool, "-a"}, "vestra-tarvio: Supported profile and entrypoints\n"},
        {"VDPAU report", boards, {tool, "-u"}, "#  Video mixer:\n"},
        {"library self-test", boards, {tool, "-d"}, "Used   Time:"},
        {"status report, JM, NVIDIA and Intel",
         [&](RelMachine &m, const XServer &xs) {
             // The common boards come first, then what only the status report needs is added to
             // the same machine.
             boards(m, xs);
             m.with_proc = true;
             m.write("proc/tarvio_0", std::string(250, 's') + "\n");
             // The memory figures agree: 1572864 + 8588361728 = 8589934592. The fan value 40 is
             // the one expected in the output.
             m.with_nvml("count 1\nname fake\nfan 40\nmemory 8589934592 1572864 8588361728\n");
         },
         {tool, "-t"}, ":: fan_speed:40\n"},
        // Through gpu_status_run, the status report as the tool makes it,
        // whose pauses are not waited for.
        {"status report, Radeon",
         [&](RelMachine &m, const XServer &) {
             PciDev d{"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"};
             d.resource = "0x00000000c0000000 0x00000000cfffffff 0x0000000000040200\n"
                          "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                          "0x0000000000100000 0x000000000013ffff 0x0000000000040200\n";
             m.add_pci(d);
             m.with_dev = true;
             m.write("dev/dri/card0", "");
             m.with_drm("node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\nversion 2 40\n"
                        "gem 1073741824 268435456 268435456\n"
                        "vram_usage 67108864\ngtt_usage 1048576\n"
                        "grbm 0x80000000\n");
         },
         {GPU_STATUS_RUN, "-t"}, "gpu  100.00% "},
        {"library: load, three questions through both probes, unload", boards,
         {DECODER_CLIENT, lib, "q", "4", "q", "2", "q", "5"}, "@@ q 4 -> 1 "},
    };
    // Side by side, each in its own machine.
    std::vector<std::unique_ptr<RelMachine>> machines;
    std::vector<std::vector<std::string>> commands;
    for (const Case &c : cases) {
        // Held by pointer, so a machine stays at its address while the vector grows.
        machines.push_back(std::make_unique<RelMachine>());
        c.setup(*machines.back(), x);
        // A definite leak counts as an error, and any error turns the exit status into 99, which
        // the status check below catches.
        std::vector<std::string> argv = {"valgrind", "--leak-check=full",
                                         "--errors-for-leak-kinds=definite", "--error-exitcode=99"};
        // Valgrind's options must precede the program; whatever follows the program's name is
        // passed to it.
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        commands.push_back(machines.back()->run_command(argv));
    }
    // The machines are still alive here, since the commands run inside them.
    const std::vector<Result> results = run_side_by_side(commands, 600);
    for (size_t i = 0; i < results.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const Result &r = results[i];
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // A run that ended before valgrind printed its summary gives -1 and fails too.
        long long errors = summary(r.err, "ERROR SUMMARY: ");
        // No "definitely lost" line: no block was lost at all.
        long long lost = r.err.find("definitely lost: ") == std::string::npos
                             ? 0
                             : summary(r.err, "definitely lost: ");
        EXPECT_EQ(errors, 0) << r.err;
        EXPECT_EQ(lost, 0) << r.err;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
        std::cout << "[ figures  ] valgrind: " << c.what << ": " << errors << " errors, " << lost
                  << " bytes definitely lost\n";
    }
}
