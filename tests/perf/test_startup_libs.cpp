// SPDX-License-Identifier: MIT
// The tool opens the display, video and DRM libraries only when a report
// calls into them: without them the device table and the database reports
// still run, and a report that needs one ends with the dynamic linker's own
// words for the missing library.

#include <gtest/gtest.h>

#include "harness.h"

using namespace tarvio_test;

namespace {

const char *const media_libs[] = {
    "libva.so.2",    "libva-x11.so.2", "libva-drm.so.2",         "libva-wayland.so.2",
    "libvdpau.so.1", "libX11.so.6",    "libwayland-client.so.0", "libdrm.so.2",
};

const std::string table_head =
    "Class_ID, VID:PID,  PCI,       kerneldriver,        vendor_name,          device_name  \n";

} // namespace

TEST(StartupLibraries, TableAndDatabaseRunWithoutTheMediaLibraries)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"});
    m.write("usr/share/vestra-tarvio/tarviolib.csv", "10de:1c82,GP107,x,NVIDIA,0x0300,-,nouveau,vdpau\n");
    const fs::path libdir = fs::path(TARVIO_LIBDIR).lexically_relative("/usr");
    for (const char *lib : media_libs)
        m.hide_usr(libdir / lib);

    Result plain = m.tool({});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.rfind(table_head, 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("10de:1c82, @0000:01:00.0"), std::string::npos) << plain.out;

    Result db = m.tool({"-l", "-q", "10DE:1C82"});
    EXPECT_EQ(db.status, 0) << db.err;
    EXPECT_EQ(db.err, "");
    EXPECT_NE(db.out.find("search_pci [vendor:dev] 10DE:1C82\n10de:1c82 GP107,x,NVIDIA"),
              std::string::npos)
        << db.out;

    // The VA-API report tries the Wayland back-end first.
    Result va = m.tool({"-a"});
    EXPECT_EQ(va.status, 1);
    EXPECT_EQ(va.out.rfind(table_head, 0), 0u) << va.out;
    EXPECT_EQ(va.err, "vestra-tarvio: error while loading shared libraries: "
                      "libwayland-client.so.0: cannot open shared object file: No such file or "
                      "directory\n");
}
