// SPDX-License-Identifier: MIT
// Helpers of the status-report tests: fixture files for JM, Radeon and NVIDIA
// machines.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace gpu_test {

using tarvio_test::Machine;
namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What the tool printed from the status report on (the device table before
// it is the CLI tests' business).
inline std::string report_of(const std::string &out)
{
    size_t at = out.find("number_device:");
    return at == std::string::npos ? "<no status report>\n" + out : out.substr(at);
}

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct Bar {
    int index;
    uint64_t base;
    uint64_t size;
};

// The kernel's resource table: one line per resource, first, last, flags.
inline std::string resource_table(const std::vector<Bar> &bars)
{
    std::string text;
    for (int i = 0; i < 13; i++) {
        uint64_t first = 0, last = 0, flags = 0;
        for (const Bar &b : bars) {
            if (b.index == i) {
                first = b.base;
                last = b.base + b.size - 1;
                flags = 0x40200;
            }
        }
        char line[80];
        snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)first,
                 (unsigned long long)last, (unsigned long long)flags);
        text += line;
    }
    return text;
}

// A sparse file laid over /dev/mem, holding 32-bit words at the given
// physical addresses.
inline void write_devmem(Machine &m, uint64_t size,
                         const std::vector<std::pair<uint64_t, uint32_t>> &words,
                         mode_t mode = 0600)
{
    fs::path p = m.dev() / "mem";
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    for (const auto &w : words) {
        uint8_t le[4] = {(uint8_t)w.second, (uint8_t)(w.second >> 8), (uint8_t)(w.second >> 16),
                         (uint8_t)(w.second >> 24)};
        ASSERT_EQ(pwrite(fd, le, 4, (off_t)w.first), 4);
    }
    close(fd);
    chmod(p.c_str(), mode);
}

// Runs the tool with the libdrm shim answering from `drm` (see
// tests/fakes/drmshim); the shim's call log lands in drm.log.
inline void use_drm_shim(Machine &m, const std::string &drm)
{
    m.write("drm.txt", drm);
    m.env.push_back("LD_PRELOAD=" DRM_SHIM);
    m.env.push_back("TARVIO_FAKE_DRM=" + (m.root / "drm.txt").string());
    m.env.push_back("TARVIO_FAKE_DRM_LOG=" + (m.root / "drm.log").string());
    // The sanitizer build's shim carries the sanitizer runtime too.
    m.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

} // namespace gpu_test
