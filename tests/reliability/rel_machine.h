// SPDX-License-Identifier: MIT
// A simulated machine for the reliability tests: every fake the system can
// meet (VA-API and VDPAU drivers, NVML, the libdrm stand-in), a database of
// its own, a dmidecode that prints nothing, and the descriptor check
// preloaded into every program it runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace rel_test {

using namespace tarvio_test;

inline std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

inline bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// A database row with the given codec text.
inline std::string row(const std::string &id, const std::string &codecs)
{
    return id + ",chip,device,vendor,0x03,ffff:ffff,driver," + codecs + "\n";
}

struct RelMachine : Machine {
    std::vector<std::string> preload = {FDCHECK_LIB};

    RelMachine()
    {
        hide_usr("share/vestra-tarvio/tarviolib.csv");
        db("# no rows\n");
        write("fakebin/dmidecode", "#!/bin/sh\nexit 0\n");
        fs::permissions(root / "fakebin/dmidecode", fs::perms::owner_all);
        path_env = (root / "fakebin").string() + ":/usr/bin:/bin";
        fs::create_directories(root / "xdg");
        fs::permissions(root / "xdg", fs::perms::owner_all);
        va("");
        vdpau("");
        base_env = {"VDPAU_DRIVER=fake",
                    "VDPAU_DRIVER_PATH=" FAKE_VDPAU_DIR,
                    "TARVIO_FAKE_VDPAU=" + (root / "vdpau.desc").string(),
                    "TARVIO_FAKE_VDPAU_LOG=" + (root / "vdpau.log").string(),
                    "TARVIO_FAKE_VDPAU_CALLS=" + (root / "vdpau.calls").string(),
                    "LIBVA_DRIVER_NAME=fake",
                    "LIBVA_DRIVERS_PATH=" FAKE_VA_DIR,
                    "LIBVA_MESSAGING_LEVEL=0",
                    "FAKE_VA_DESC=" + (root / "va.desc").string(),
                    "XDG_RUNTIME_DIR=" + (root / "xdg").string(),
                    "TARVIO_FDCHECK_LOG=" + (root / "fds.log").string(),
                    // The preloads carry no sanitizer runtime of their own.
                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    }

    std::vector<std::string> base_env;

    void db(const std::string &rows) { write("work/config/tarviolib.csv", rows); }
    void va(const std::string &desc) { write("va.desc", desc + "\nlog " + (root / "va.log").string() + "\n"); }
    void vdpau(const std::string &desc) { write("vdpau.desc", desc); }
    void use(const XServer &x) { extra_env.push_back("DISPLAY=" + x.display()); }

    // The fake management library at the place the NVIDIA report loads it.
    void nvml(const std::string &desc)
    {
        std::string dir = TARVIO_LIBDIR;
        write(fs::path("usr") / dir.substr(5) / "libnvidia-ml.so", slurp(FAKE_NVML));
        write("nvml.txt", desc);
        extra_env.push_back("TARVIO_FAKE_NVML=" + (root / "nvml.txt").string());
        extra_env.push_back("TARVIO_FAKE_NVML_LOG=" + (root / "nvml.log").string());
    }

    // The libdrm stand-in, answering from desc.
    void drm(const std::string &desc)
    {
        write("drm.txt", desc);
        preload.push_back(DRM_SHIM);
        extra_env.push_back("TARVIO_FAKE_DRM=" + (root / "drm.txt").string());
        extra_env.push_back("TARVIO_FAKE_DRM_LOG=" + (root / "drm.log").string());
        extra_env.push_back("TARVIO_FAKE_DRM_CALLS=" + (root / "drm.calls").string());
    }

    std::vector<std::string> extra_env;

    // Clears the logs of an earlier run.
    void fresh()
    {
        std::error_code ec;
        for (const char *f : {"fds.log", "va.log", "vdpau.log", "vdpau.calls", "nvml.log", "drm.log",
                              "drm.calls"})
            fs::remove(root / f, ec);
    }

    Result go(const std::vector<std::string> &argv, int timeout_s = 300)
    {
        fresh();
        env = base_env;
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::string list;
        for (const std::string &p : preload)
            list += (list.empty() ? "" : ":") + p;
        env.push_back("LD_PRELOAD=" + list);
        return run(argv, timeout_s);
    }
    Result tool(const std::vector<std::string> &args) { return go(prepend("/usr/bin/vestra-tarvio", args)); }
    Result client(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {DECODER_CLIENT, std::string(TARVIO_LIBDIR) + "/libtarvio.so"};
        argv.insert(argv.end(), args.begin(), args.end());
        return go(argv);
    }

    std::string file(const std::string &name) const { return slurp(root / name); }

    // Where the descriptors point that the program exe left open at exit,
    // or one entry "no report" when it did not get as far as the check.
    std::vector<std::string> left_open(const std::string &exe) const
    {
        std::vector<std::string> open;
        bool checked = false;
        for (const std::string &line : lines_of(file("fds.log"))) {
            if (starts_with(line, exe + " open "))
                open.push_back(line.substr(line.find(' ', exe.size() + 6) + 1));
            else if (line == exe + " checked")
                checked = true;
        }
        if (!checked)
            open.push_back("no report");
        return open;
    }

private:
    static std::vector<std::string> prepend(const std::string &first, const std::vector<std::string> &rest)
    {
        std::vector<std::string> v = {first};
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    }
};

// What a run must show whatever was injected: its exit status, and no
// sanitizer or valgrind report.
inline void expect_no_crash(const Result &r, int status = 0)
{
    EXPECT_EQ(r.status, status) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

} // namespace rel_test
