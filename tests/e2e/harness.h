// SPDX-License-Identifier: MIT
// A simulated machine for end-to-end tests: fixture trees (PCI devices, files
// under /usr, /proc and /dev) in a temporary directory, laid over the real
// paths in a private mount namespace when a command runs (see nsrun.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvio_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1; // exit status, or 128+signal
    std::string out;
    std::string err;
};

// Runs argv with stdout and stderr captured; kills it after timeout_s.
Result run_capture(const std::vector<std::string> &argv, int timeout_s = 120);

// True when nsrun.sh can get a mount namespace here; otherwise why not.
bool namespaces_available(std::string *why);

#define REQUIRE_NAMESPACE()                                                             \
    do {                                                                                \
        std::string why_;                                                               \
        if (!tarvio_test::namespaces_available(&why_))                                  \
            GTEST_SKIP() << "end-to-end test needs a private mount namespace: " << why_; \
    } while (0)

struct PciDev {
    PciDev(std::string addr_, uint16_t vendor_, uint16_t device_, uint32_t cls_ = 0x030000,
           std::string driver_ = "", uint16_t subvendor_ = 0, uint16_t subdevice_ = 0,
           uint8_t revision_ = 0)
        : addr(std::move(addr_)), vendor(vendor_), device(device_), cls(cls_),
          driver(std::move(driver_)), subvendor(subvendor_), subdevice(subdevice_),
          revision(revision_)
    {
    }
    std::string addr;            // "0000:01:00.0"
    uint16_t vendor;
    uint16_t device;
    uint32_t cls;                // class code, 24 bits
    std::string driver;          // empty: no driver link
    uint16_t subvendor;
    uint16_t subdevice;
    uint8_t revision;
    bool attributes = true;      // false: only the config file describes it
    std::string resource;        // resource table text (empty: none written)
};

// Minimal 256-byte configuration space for a device.
std::string make_config(const PciDev &d);

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    fs::path root;

    fs::path pci() const { return root / "pci"; }
    fs::path usr() const { return root / "usr"; }
    fs::path proc() const { return root / "proc"; }
    fs::path dev() const { return root / "dev"; }
    // Stands for /sys/class/dmi/id; empty unless a test writes there, so the
    // firmware's product name is the test's, never the host's.
    fs::path dmi() const { return root / "dmi"; }
    // Working directory of the command; ../config is workdir()/../config.
    fs::path workdir() const { return root / "work" / "bin"; }

    void add_pci(const PciDev &d);
    // Writes a file, creating its directories; rel is relative to root.
    void write(const fs::path &rel, const std::string &content);
    // Hides /usr/<rel> from the command (overlay whiteout).
    void hide_usr(const fs::path &rel);
    // Puts something that is no regular file at rel (relative to root),
    // replacing what is there: kind "fifo" (no writer), "directory", or else
    // a symbolic link to the path kind (such as /dev/zero).
    void special(const fs::path &rel, const std::string &kind);

    struct DriNode {
        std::string name;   // under /dev/dri
        int major, minor;   // character device numbers
        bool drm;           // whether sysfs shows it as a DRM device
    };
    // Lays the nodes under /dev/dri; libva accepts only those marked drm.
    void with_dri_nodes(const std::vector<DriNode> &nodes);
    // The usual render node: /dev/dri/renderD128 that libva accepts.
    void with_render_node() { with_dri_nodes({{"renderD128", 1, 3, true}}); }

    // Options of the next run.
    std::vector<std::string> env;   // NAME=VALUE
    std::vector<std::string> binds; // SRC:DST
    bool with_proc = false;         // lay proc() over /proc
    bool with_dev = false;          // lay dev() over /dev
    std::string path_env;           // PATH (empty: nsrun's default)

    // Runs a command inside the simulated machine.
    Result run(const std::vector<std::string> &argv, int timeout_s = 120);
    // Runs the installed tool (/usr/bin/vestra-tarvio of the staged install).
    Result tool(const std::vector<std::string> &args, int timeout_s = 120);
};

// A headless X server (Xvfb) for the length of a test. display() is ":N".
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    bool ok() const { return pid_ > 0; }
    std::string display() const { return ":" + std::to_string(num_); }

private:
    int num_ = -1;
    int pid_ = -1;
};

// A headless Wayland compositor (weston) with its own runtime directory.
// Pass env() to the command: XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;
    bool ok() const { return pid_ > 0; }
    std::vector<std::string> env() const;

private:
    std::string runtime_dir_;
    std::string socket_ = "tarvio-test-wl";
    int pid_ = -1;
};

#define REQUIRE_X(x)                                                            \
    do {                                                                        \
        if (!(x).ok())                                                          \
            GTEST_SKIP() << "Xvfb could not be started (is the xvfb package installed?)"; \
    } while (0)

// The fixture pci.ids every Machine installs, so names do not depend on the
// host's database.
extern const char *const fixture_pci_ids;

} // namespace tarvio_test
