// SPDX-License-Identifier: MIT
// A simulated machine for the reliability tests: the fake VA-API and VDPAU
// drivers, a database of its own, a dmidecode that prints nothing, and the
// descriptor check preloaded into every program it runs.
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
    RelMachine()
    {
        db("# no rows\n");
        with_dmidecode("exit 0\n");
        with_runtime_dir();
        with_va("");
        with_vdpau("");
        preload = {FDCHECK_LIB};
        env = {"TARVIO_FDCHECK_LOG=" + (root / "fds.log").string()};
        // Each run's logs are its own; the fault loops run long.
        fresh_logs = true;
        run_limit_s = 300;
    }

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
