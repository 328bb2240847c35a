// SPDX-License-Identifier: MIT
// Fixture /proc trees of DRM clients, as drivers write their fdinfo: for the
// collector's unit tests and the end-to-end runs of the status and the watch
// mode.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace drm_fixture {

namespace fs = std::filesystem;

inline void put(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A process: its comm and status (real user id uid).
inline void process(const fs::path &proc, int pid, const std::string &comm, unsigned uid = 1000)
{
    const fs::path dir = proc / std::to_string(pid);
    put(dir / "comm", comm + "\n");
    put(dir / "status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t" +
                            std::to_string(pid) + "\nUid:\t" + std::to_string(uid) + "\t" +
                            std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                            std::to_string(uid) + "\n");
    fs::create_directories(dir / "fdinfo");
}

// Descriptor fd of the process, with the fdinfo lines the kernel puts before
// the driver's.
inline void descriptor(const fs::path &proc, int pid, int fd, const std::string &driver_lines)
{
    put(proc / std::to_string(pid) / "fdinfo" / std::to_string(fd),
        "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t" + std::to_string(1000 + fd) + "\n" +
            driver_lines);
}

// A descriptor of no DRM file.
inline void plain_descriptor(const fs::path &proc, int pid, int fd)
{
    descriptor(proc, pid, fd, "");
}

inline std::string ns(uint64_t v)
{
    return std::to_string(v) + " ns";
}

// i915: time counters, the video engines' capacity, memory by region.
inline std::string i915(const std::string &pdev, uint64_t id, uint64_t render_ns,
                        uint64_t video_ns, const std::string &resident = "12 MiB")
{
    return "drm-driver:\ti915\ndrm-client-id:\t" + std::to_string(id) + "\ndrm-pdev:\t" + pdev +
           "\ndrm-total-system0:\t16 MiB\ndrm-shared-system0:\t0\ndrm-active-system0:\t0\n"
           "drm-resident-system0:\t" + resident + "\ndrm-purgeable-system0:\t0\n"
           "drm-engine-render:\t" + ns(render_ns) + "\ndrm-engine-copy:\t0 ns\n"
           "drm-engine-video:\t" + ns(video_ns) + "\ndrm-engine-capacity-video:\t2\n"
           "drm-engine-video-enhance:\t0 ns\n";
}

// amdgpu before the common memory keys: drm-memory-REGION, engines listed
// once used, its own amd- keys.
inline std::string amdgpu_old(const std::string &pdev, uint64_t id, uint64_t gfx_ns,
                              uint64_t dec_ns)
{
    std::string s = "pasid:\t32770\ndrm-driver:\tamdgpu\ndrm-pdev:\t" + pdev +
                    "\ndrm-client-id:\t" + std::to_string(id) +
                    "\ndrm-memory-vram:\t262144 KiB\ndrm-memory-gtt:\t2048 KiB\n"
                    "drm-memory-cpu:\t0 KiB\namd-memory-visible-vram:\t262144 KiB\n"
                    "amd-evicted-vram:\t0 KiB\namd-requested-vram:\t262144 KiB\n";
    if (gfx_ns)
        s += "drm-engine-gfx:\t" + ns(gfx_ns) + "\n";
    if (dec_ns)
        s += "drm-engine-dec:\t" + ns(dec_ns) + "\n";
    return s;
}

// amdgpu with the common memory keys.
inline std::string amdgpu(const std::string &pdev, uint64_t id, uint64_t gfx_ns, uint64_t enc_ns)
{
    return "drm-driver:\tamdgpu\ndrm-client-id:\t" + std::to_string(id) + "\ndrm-pdev:\t" + pdev +
           "\npasid:\t32771\ndrm-total-vram:\t1 GiB\ndrm-shared-vram:\t0\n"
           "drm-active-vram:\t0\ndrm-resident-vram:\t512 MiB\ndrm-purgeable-vram:\t0\n"
           "drm-total-gtt:\t3 MiB\ndrm-resident-gtt:\t3 MiB\namd-evicted-vram:\t0 KiB\n"
           "drm-engine-gfx:\t" + ns(gfx_ns) + "\ndrm-engine-enc:\t" + ns(enc_ns) + "\n";
}

// xe: cycle counters only, against the engine's total cycles.
inline std::string xe(const std::string &pdev, uint64_t id, uint64_t rcs, uint64_t vcs,
                      uint64_t total)
{
    const std::string t = std::to_string(total);
    return "drm-driver:\txe\ndrm-client-id:\t" + std::to_string(id) + "\ndrm-pdev:\t" + pdev +
           "\ndrm-total-system:\t4 MiB\ndrm-resident-system:\t4 MiB\n"
           "drm-cycles-rcs:\t" + std::to_string(rcs) + "\ndrm-total-cycles-rcs:\t" + t +
           "\ndrm-cycles-vcs:\t" + std::to_string(vcs) + "\ndrm-total-cycles-vcs:\t" + t +
           "\ndrm-engine-capacity-vcs:\t2\n";
}

// A driver that gives memory only.
inline std::string memory_only(const std::string &pdev, uint64_t id)
{
    return "drm-driver:\tnouveau\ndrm-client-id:\t" + std::to_string(id) + "\ndrm-pdev:\t" +
           pdev + "\ndrm-total-gart:\t8 MiB\ndrm-resident-gart:\t4096 KiB\n";
}

} // namespace drm_fixture
