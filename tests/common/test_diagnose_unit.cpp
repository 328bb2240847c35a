// SPDX-License-Identifier: MIT
// The machine's own findings, from what the host shows: a Flatpak's marker
// file and the Snap variables.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "diagnose/diagnose.h"
#include "scan/roots.h"

namespace {

const Finding *machine_finding(const Diagnosis &d, const std::string &id)
{
    for (const Finding &f : d.machine)
        if (f.id == id)
            return &f;
    return nullptr;
}

TEST(DiagnoseMachine, SandboxesAndNoDisplayController)
{
    char marker[] = "/tmp/tarvio-flatpak-info.XXXXXX";
    const int fd = mkstemp(marker);
    ASSERT_GE(fd, 0);
    close(fd);

    DiagnoseHost flatpak;
    flatpak.flatpak_info = marker;
    flatpak.snap = "/snap/player/7"; // the Flatpak's marker counts first
    Diagnosis d = diagnose({}, flatpak);
    const Finding *f = machine_finding(d, "sandbox");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->level, Finding::warning);
    EXPECT_EQ(f->seen.at(0), (std::pair<std::string, std::string>{"sandbox", "Flatpak"}));
    EXPECT_EQ(f->seen.at(1).second, marker);
    EXPECT_NE(f->remedy.find("flatpak"), std::string::npos);
    // Nothing to decode on is a problem of its own.
    const Finding *none = machine_finding(d, "display-controller");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->level, Finding::problem);
    EXPECT_TRUE(d.any_problem());
    unlink(marker);

    DiagnoseHost plain;
    plain.flatpak_info = marker; // gone now
    d = diagnose({}, plain);
    EXPECT_EQ(machine_finding(d, "sandbox"), nullptr);
}

// The host's paths and variables are the run's roots': a tree and an
// environment of the test's own.
TEST(DiagnoseMachine, HostThroughTheRoots)
{
    char dir[] = "/tmp/tarvio-roots.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string flatpak = std::string(dir) + "/.flatpak-info";
    const int fd = open(flatpak.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    Roots roots;
    roots.root = dir;
    roots.sys = "/nonexistent/sys";
    roots.env = [](const char *name) -> const char * {
        return std::string(name) == "DISPLAY" ? ":7" : nullptr;
    };
    const DiagnoseHost host = diagnose_host(roots);
    EXPECT_EQ(host.flatpak_info, flatpak);
    EXPECT_EQ(host.nvidia_modeset, "/nonexistent/sys/module/nvidia_drm/parameters/modeset");
    EXPECT_STREQ(host.display, ":7");
    EXPECT_EQ(host.snap, nullptr);
    EXPECT_EQ(host.vdpau_driver, nullptr);
    const Diagnosis d = diagnose({}, host);
    const Finding *f = machine_finding(d, "sandbox");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->seen.at(1).second, flatpak);
    unlink(flatpak.c_str());
    rmdir(dir);
}

} // namespace
