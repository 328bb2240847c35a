// SPDX-License-Identifier: MIT
// The machine's own findings, from what the host shows: a Flatpak's marker
// file and the Snap variables.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "diagnose/diagnose.h"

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

} // namespace
