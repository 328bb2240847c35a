// SPDX-License-Identifier: MIT
// A simulated machine for VA tests: the fake VA driver with a description,
// and on demand an X server, a compositor or a DRM render node.
#pragma once

#include "harness.h"

#include <fstream>
#include <sstream>
#include <string>

namespace tarvio_test {

struct VaMachine : Machine {
    explicit VaMachine(const std::string &desc = "")
    {
        set_desc(desc);
        // A session always has a runtime directory; here it holds no compositor.
        fs::create_directories(root / "xdg");
        fs::permissions(root / "xdg", fs::perms::owner_all);
        env = {"LIBVA_DRIVER_NAME=fake",
               "LIBVA_DRIVERS_PATH=" FAKE_VA_DRIVER_DIR,
               "FAKE_VA_DESC=" + (root / "va.desc").string(),
               "LIBVA_MESSAGING_LEVEL=0",
               "XDG_RUNTIME_DIR=" + (root / "xdg").string()};
    }

    void set_desc(const std::string &desc)
    {
        write("va.desc", desc + "\nlog " + (root / "va.log").string() + "\n");
        std::error_code ec;
        fs::remove(root / "va.log", ec);
    }

    void with_x(const XServer &x) { env.push_back("DISPLAY=" + x.display()); }

    void with_compositor(const Compositor &c)
    {
        // The compositor's runtime directory replaces the empty one.
        std::vector<std::string> kept;
        for (const std::string &e : env)
            if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                kept.push_back(e);
        env = kept;
        for (const std::string &e : c.env())
            env.push_back(e);
    }

    std::string log() const
    {
        std::ifstream f(root / "va.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    Result check(const std::vector<std::string> &steps)
    {
        std::vector<std::string> argv = {VA_DISPLAY_CHECK};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return run(argv);
    }
};

} // namespace tarvio_test
