// SPDX-License-Identifier: MIT
// Every report of the tool and both probes of the library leave the
// process's descriptors as they found them. The descriptor check preloaded
// into the program lists at exit every descriptor it did not inherit; only
// the VDPAU report's X connection (its device lives until the process
// ends) and the Radeon monitor's DRM node and /dev/mem may be among them.

#include <functional>

#include "rel_machine.h"

using namespace rel_test;

namespace {

// One line a BAR: start, end and flags. The first spans 256 MiB, the second is unused, and the
// third, BAR 2, covers 0x100000 to 0x13ffff, which is 256 KiB.
const std::string amd_resource = "0x00000000c0000000 0x00000000cfffffff 0x0000000000040200\n"
                                 "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                                 "0x0000000000100000 0x000000000013ffff 0x0000000000040200\n";

// For cases that must leave no descriptor open. It also turns down the "no report" entry of
// left_open, as the other two predicates do, so a program that never reached the check fails its
// case.
bool nothing(const std::string &) { return false; }
// Compares the prefix only, because a socket's target ends in an inode number that changes from
// run to run.
bool x_connection(const std::string &target) { return starts_with(target, "socket:"); }
bool radeon_files(const std::string &target) { return target == "/dev/dri/card0" || target == "/dev/mem"; }

// One program run and what it may leave behind. The setup prepares a fresh machine, args choose
// the program and its arguments, and the last two fields judge the descriptors found open at exit.
struct Case {
    const char *what;
    // A std::function rather than a plain function pointer, since the setups below are lambdas
    // with captures.
    std::function<void(RelMachine &, const XServer &)> setup;
    // Of the tool; of the client after "client"; "status": the status
    // report through gpu_status_run.
    std::vector<std::string> args;
    std::function<bool(const std::string &)> may_stay_open;
    // An upper limit, not an exact count: a run that leaves fewer open passes too.
    size_t at_most; // descriptors that may stay open
};

} // namespace

TEST(Descriptors, EveryReportAndProbeReleasesWhatItOpened)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    const std::string va_desc = "profile H264Main VLD\nprofile MPEG2Main VLD\n"
                                "surface H264Main MaxWidth=1920 MaxHeight=1080\n";
    const std::string vdpau_desc = "decoder 7 41 8160 1920 1088\nvideo_surface 0 4096 4096\n"
                                   "output_surface 0 8192 8192\nmixer_feature 0\n";
    // An Intel and an NVIDIA board. The database rows in the cases below use these ids, so 0x10de
    // and 0x1c82 here go with "10de:1c82" there.
    auto devices = [](RelMachine &m) {
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    };
    const Case cases[] = {
        {"device table", [&](RelMachine &m, const XServer &) { devices(m); }, {}, nothing, 0},
        {"database listing and queries",
         [&](RelMachine &m, const XServer &) {
             devices(m);
             m.db(row("10de:1c82", "vdpau") + row("8086:ffff", "vaapi"));
         },
         {"-l", "-q", "10DE:1C82"}, nothing, 0},
        {"query of the devices present",
         [&](RelMachine &m, const XServer &) {
             devices(m);
             m.db(row("10de:1c82", "vdpau"));
         },
         {"-q", "all"}, nothing, 0},
        {"VA-API report",
         [&](RelMachine &m, const XServer &xs) {
             m.with_x(xs);
             m.with_va(va_desc);
         },
         {"-a"}, nothing, 0},
        {"VDPAU report",
         [&](RelMachine &m, const XServer &xs) {
             devices(m);
             m.with_x(xs);
             m.db(row("10de:1c82", "vdpau"));
             m.with_vdpau(vdpau_desc);
         },
         {"-u"}, x_connection, 1},
        {"library self-test",
         [&](RelMachine &m, const XServer &xs) {
             devices(m);
             m.with_x(xs);
             m.db(row("8086:5912", "vaapi vdpau"));
             m.with_va(va_desc);
             m.with_vdpau(vdpau_desc);
         },
         {"-d"}, nothing, 0},
        {"status report, JM, NVIDIA and Intel",
         [&](RelMachine &m, const XServer &) {
             devices(m);
             m.add_pci({"0000:02:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
             m.with_proc = true;
             m.write("proc/tarvio_0", "status line\n");
             m.with_nvml("count 1\nname fake\nfan 40\n");
         },
         {"-t"}, nothing, 0},
        // Through gpu_status_run, the status report as the tool makes it,
        // whose pauses are not waited for.
        {"status report, Radeon",
         [&](RelMachine &m, const XServer &) {
             PciDev d{"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"};
             d.resource = amd_resource;
             m.add_pci(d);
             m.with_dev = true;
             m.write("dev/dri/card0", "");
             // Only 4096 bytes, which ends well before BAR 2 at 0x100000. The register window in
             // test_faults.cpp needs a file of 0x140000 bytes.
             m.write("dev/mem", std::string(4096, '\0'));
             // The bus id has to name the board added above. The usage of 67108864 bytes is a
             // quarter of the 268435456 bytes of VRAM.
             m.with_drm("node /dev/dri/card0\nbusid pci:0000:01:00.0\nname radeon\nversion 2 40\n"
                        "gem 1073741824 268435456 268435456\n"
                        "vram_usage 67108864\ngtt_usage 1048576\n");
         },
         {"status"}, radeon_files, 2},
        {"library, VA-API probe",
         [&](RelMachine &m, const XServer &xs) {
             devices(m);
             m.with_x(xs);
             m.db(row("8086:5912", "vaapi"));
             m.with_va(va_desc);
         },
         {"client", "q", "4", "q", "2", "q", "5"}, nothing, 0},
        {"library, both probes",
         [&](RelMachine &m, const XServer &xs) {
             devices(m);
             m.with_x(xs);
             m.db(row("8086:5912", "vaapi vdpau"));
             m.with_va(va_desc);
             m.with_vdpau(vdpau_desc);
         },
         {"client", "q", "4", "q", "2", "q", "5"}, nothing, 0},
    };
    // The runs side by side, each in its own machine.
    std::vector<std::unique_ptr<RelMachine>> machines;
    // Filled in step with machines, one entry a case, so a single index i serves cases, machines,
    // commands and results. The machines must outlive the runs, as their logs are read afterwards.
    std::vector<std::vector<std::string>> commands;
    for (const Case &c : cases) {
        machines.push_back(std::make_unique<RelMachine>());
        RelMachine &m = *machines.back();
        // Runs before the command is built, so that settings such as with_proc and with_dev are
        // already in place.
        c.setup(m, x);
        if (!c.args.empty() && c.args[0] == "client") {
            std::vector<std::string> argv = {DECODER_CLIENT, installed_library};
            // Leaves out the leading "client", which only selects this branch. The client gets the
            // library's path and then "q", "4" and so on.
            argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
            commands.push_back(m.run_command(argv));
        } else if (!c.args.empty() && c.args[0] == "status") {
            m.write("pause.log", "");
            commands.push_back(m.run_command(
                {GPU_STATUS_RUN, "--pause-log", (m.root / "pause.log").string(), "-t"}));
        } else {
            commands.push_back(m.tool_command(c.args));
        }
    }
    const std::vector<Result> results = run_side_by_side(commands);
    for (size_t i = 0; i < results.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        RelMachine &m = *machines[i];
        const Result &r = results[i];
        const std::string first = c.args.empty() ? "" : c.args[0];
        expect_no_crash(r);
        // left_open picks out log lines by program name, so the name must be that of the program
        // this case ran; with another name the result would be "no report".
        std::vector<std::string> open = m.left_open(first == "client"   ? "decoder_client"
                                                    : first == "status" ? "gpu_status_run"
                                                                        : "vestra-tarvio");
        // Equal counts mean that every open descriptor is a permitted one. For the Radeon case,
        // card0 and /dev/mem give 2 of 2; a stray socket gives 2 of 3 and fails here, while card0
        // opened twice gives 3 of 3 and fails the at_most check instead.
        size_t allowed = (size_t)std::count_if(open.begin(), open.end(), c.may_stay_open);
        EXPECT_EQ(allowed, open.size()) << "left open:\n" << m.file("fds.log") << r.out;
        EXPECT_LE(open.size(), c.at_most) << m.file("fds.log");
        std::cout << "[ figures  ] descriptors: " << c.what << ": " << open.size()
                  << " left open on purpose\n";
    }
}
