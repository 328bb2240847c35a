// SPDX-License-Identifier: MIT
// Radeon monitor: device setup (register path, DRM node, memory sizes) and
// the activity sampler with its report.

#include "gpu_amd/radeontop.h"

#include <amdgpu_drm.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>

#include <string>
#include <vector>

namespace gpu_amd {
char busid[32];
int drm_fd = -1;
char drm_name[10];
int use_ioctl;
const volatile uint8_t *area;
bits_t bits;
uint64_t vramsize;
uint64_t gttsize;

const unsigned int ticks = 120;
} // namespace gpu_amd

using namespace gpu_amd;

static const char fglrx_node[] = "/dev/ati/card0";

// One DRM_RADEON_INFO command; the kernel writes the answer to *result.
static int radeon_info(int fd, unsigned int request, void *result)
{
    struct drm_radeon_info info;
    memset(&info, 0, sizeof info);
    info.request = request;
    info.value = (uint64_t)(uintptr_t)result;
    return drmCommandWriteRead(fd, DRM_RADEON_INFO, &info, sizeof info);
}

int get_drm_value(int fd, unsigned int request, uint32_t *out)
{
    return radeon_info(fd, request, out) == 0;
}

void authenticate_drm(int fd)
{
    drm_magic_t magic;
    if (drmGetMagic(fd, &magic) == 0)
        drmAuthMagic(fd, magic);
}

// One DRM_AMDGPU_INFO command; the kernel writes at most size bytes to out.
static bool amdgpu_info(int fd, struct drm_amdgpu_info &req, void *out, uint32_t size)
{
    req.return_pointer = (uint64_t)(uintptr_t)out;
    req.return_size = size;
    return drmIoctl(fd, DRM_IOCTL_AMDGPU_INFO, &req) == 0;
}

static bool amdgpu_query(int fd, uint32_t query, void *out, uint32_t size)
{
    struct drm_amdgpu_info req;
    memset(&req, 0, sizeof req);
    req.query = query;
    return amdgpu_info(fd, req, out, size);
}

// GRBM_STATUS through amdgpu: one register by dword offset, the broadcast
// instance (every shader engine and array), which render nodes may read.
static bool amdgpu_read_grbm(int fd, uint32_t *out)
{
    struct drm_amdgpu_info req;
    memset(&req, 0, sizeof req);
    req.query = AMDGPU_INFO_READ_MMR_REG;
    req.read_mmr_reg.dword_offset = GRBM_STATUS / 4;
    req.read_mmr_reg.count = 1;
    req.read_mmr_reg.instance = 0xffffffff;
    return amdgpu_info(fd, req, out, sizeof *out);
}

enum class memory { vram, gtt };

// Memory in use, in bytes, through the command of the node's driver; false
// when the driver has none or the command fails.
static bool query_usage(memory which, uint64_t *out)
{
    *out = 0;
    bool vram = which == memory::vram;
    if (strcmp(drm_name, "radeon") == 0)
        return radeon_info(drm_fd, vram ? RADEON_INFO_VRAM_USAGE : RADEON_INFO_GTT_USAGE, out) ==
               0;
    if (strcmp(drm_name, "amdgpu") == 0)
        return amdgpu_query(drm_fd, vram ? AMDGPU_INFO_VRAM_USAGE : AMDGPU_INFO_GTT_USAGE, out,
                            sizeof *out);
    return false;
}

// Whether usage can be reported. amdgpu tells a failed command apart from a
// usage of 0 bytes; for the other drivers 0 bytes counts as no answer.
static bool usage_reported(memory which)
{
    uint64_t val;
    bool ok = query_usage(which, &val);
    return strcmp(drm_name, "amdgpu") == 0 ? ok : ok && val != 0;
}

uint64_t getvram(void)
{
    uint64_t val;
    return query_usage(memory::vram, &val) ? val : 0;
}

uint64_t getgtt(void)
{
    uint64_t val;
    return query_usage(memory::gtt, &val) ? val : 0;
}

// The DRM bus id of a device.
static void format_busid(char (&out)[sizeof busid], const PciDeviceRecord &record)
{
    snprintf(out, sizeof out, "pci:%s", record.address.c_str());
}

// What one board's setup needs root for, opened ahead of the setup.
struct board_access {
    char busid[sizeof gpu_amd::busid];
    int drm_fd;           // authenticated node, or -1
    bool drm_named;       // a DRM node told its driver's name
    char drm_name[10];
    bool fglrx;           // the fglrx node was present and tried
    int use_ioctl;        // register_path: which command works on drm_fd
    int mem_fd;           // /dev/mem when the window must be mapped, else -1
};

static std::vector<board_access> acquired;

// A DRM node counts only when it is driven by radeon or amdgpu. The driver's
// name is kept even when the node is not used.
static void open_drm_node(board_access &a)
{
    a.drm_fd = drmOpen(NULL, a.busid);
    if (a.drm_fd >= 0) {
        drmVersionPtr ver = drmGetVersion(a.drm_fd);
        if (!ver) {
            // Without a version record the driver cannot be told.
            close(a.drm_fd);
            a.drm_fd = -1;
        } else {
            snprintf(a.drm_name, sizeof a.drm_name, "%s", ver->name ? ver->name : "");
            a.drm_named = true;
            if (strcmp(a.drm_name, "radeon") != 0 && strcmp(a.drm_name, "amdgpu") != 0) {
                close(a.drm_fd);
                a.drm_fd = -1;
            }
            drmFreeVersion(ver);
        }
    }
    if (a.drm_fd < 0 && access(fglrx_node, F_OK) == 0) {
        a.drm_fd = open(fglrx_node, O_RDWR | O_CLOEXEC);
        a.fglrx = true;
    }
}

// The render node of a board whose kernel driver is amdgpu, open, when its
// driver says amdgpu and it answers the register read; else -1. A render
// node needs neither root nor authentication.
static int open_amdgpu_render_node(const PciDeviceRecord &record)
{
    if (record.driver != "amdgpu" || record.render_node.empty())
        return -1;
    int fd = open(record.render_node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool amdgpu = false;
    if (drmVersionPtr ver = drmGetVersion(fd)) {
        amdgpu = ver->name && strcmp(ver->name, "amdgpu") == 0;
        drmFreeVersion(ver);
    }
    uint32_t reg;
    if (!amdgpu || !amdgpu_read_grbm(fd, &reg)) {
        close(fd);
        return -1;
    }
    return fd;
}

static board_access acquire(const PciDeviceRecord &record)
{
    board_access a{};
    format_busid(a.busid, record);
    a.use_ioctl = REGS_WINDOW;
    a.mem_fd = -1;
    a.drm_fd = open_amdgpu_render_node(record);
    if (a.drm_fd >= 0) {
        a.drm_named = true;
        snprintf(a.drm_name, sizeof a.drm_name, "amdgpu");
        a.use_ioctl = REGS_AMDGPU;
        return a;
    }
    open_drm_node(a);
    if (a.drm_fd >= 0) {
        authenticate_drm(a.drm_fd);
        uint32_t value;
        uint32_t reg = GRBM_STATUS;
        if (a.drm_named && strcmp(a.drm_name, "amdgpu") == 0 && amdgpu_read_grbm(a.drm_fd, &value))
            a.use_ioctl = REGS_AMDGPU;
        else if (get_drm_value(a.drm_fd, RADEON_INFO_READ_REG, &reg))
            a.use_ioctl = REGS_RADEON;
    }
    if (a.use_ioctl == REGS_WINDOW)
        a.mem_fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    return a;
}

// Boards (by bus id) whose registers the user reaches without the owner.
static std::vector<std::string> reached_as_user;

bool radeon_reached_as_user(const PciDeviceRecord &record)
{
    int fd = open_amdgpu_render_node(record);
    if (fd < 0)
        return false;
    // The setup opens it again with the same rights.
    close(fd);
    char id[sizeof busid];
    format_busid(id, record);
    reached_as_user.push_back(id);
    return true;
}

void radeon_acquire(const PciDeviceRecord &record)
{
    char id[sizeof busid];
    format_busid(id, record);
    for (const std::string &b : reached_as_user)
        if (b == id)
            return;
    acquired.push_back(acquire(record));
}

bool radeon_holds_acquired(void)
{
    for (const board_access &a : acquired)
        if (a.drm_fd >= 0 || a.mem_fd >= 0)
            return true;
    return false;
}

void radeon_release_acquired(void)
{
    for (const board_access &a : acquired) {
        if (a.drm_fd >= 0)
            close(a.drm_fd);
        if (a.mem_fd >= 0)
            close(a.mem_fd);
    }
    acquired.clear();
}

// The resources acquired ahead for the board of busid, or acquired now.
static board_access take_access(const PciDeviceRecord &record)
{
    for (auto it = acquired.begin(); it != acquired.end(); ++it) {
        if (strcmp(it->busid, busid) == 0) {
            board_access a = *it;
            acquired.erase(it);
            return a;
        }
    }
    return acquire(record);
}

// False when /dev/mem could not be had: the registers are out of reach.
static bool map_register_window(const struct pci_device *dev, int bar, int fd,
                                RadeonReport *report)
{
    if (fd < 0) {
        report->unreachable = "Cannot access GPU registers, are you root?";
        return false;
    }
    const struct pci_mem_region &r = dev->regions[bar];
    // A BAR at address 0 is absent (sysfs lists an unused or unassigned BAR
    // there, and its size is never read): mapping it would show physical
    // memory at 0x8000. A window reaching past the end of a BAR of known
    // size would map whatever lies beyond it.
    void *p = MAP_FAILED;
    if (r.base_addr != 0 && (r.size == 0 || GRBM_WINDOW_START + MMAP_SIZE <= r.size))
        p = mmap(NULL, MMAP_SIZE, PROT_READ, MAP_PRIVATE, fd,
                 (off_t)(r.base_addr + GRBM_WINDOW_START));
    if (p == MAP_FAILED) {
        report->notes.push_back({RadeonNote::mmap_failed, 0});
        area = NULL;
    } else {
        area = (const volatile uint8_t *)p;
    }
    // The mapping outlives the descriptor.
    close(fd);
    return true;
}

// Sets bits.vram and bits.gtt, and the memory sizes for radeon.
static void setup_memory_reporting(RadeonReport *report)
{
    auto note = [&](RadeonNote what, int code = 0) { report->notes.push_back({what, code}); };
    bits.vram = 0;
    bits.gtt = 0;
    if (drm_fd < 0) {
        note(RadeonNote::no_drm_node);
        return;
    }
    drmDropMaster(drm_fd);
    drmVersionPtr ver = drmGetVersion(drm_fd);
    if (!ver) {
        note(RadeonNote::no_drm_version);
        return;
    }
    bool too_old = ver->version_major < 2 || (ver->version_major == 2 && ver->version_minor < 36);
    drmFreeVersion(ver);
    if (too_old) {
        note(RadeonNote::kernel_too_old);
        return;
    }

    bool amdgpu = strcmp(drm_name, "amdgpu") == 0;
    bool sized = true;
    if (strcmp(drm_name, "radeon") == 0) {
        struct drm_radeon_gem_info gem;
        memset(&gem, 0, sizeof gem);
        int ret = drmCommandWriteRead(drm_fd, DRM_RADEON_GEM_INFO, &gem, sizeof gem);
        if (ret) {
            note(RadeonNote::vram_size_failed, ret);
            return;
        }
        vramsize = gem.vram_size;
        gttsize = gem.gart_size;
    } else if (amdgpu) {
        struct drm_amdgpu_info_vram_gtt sizes;
        memset(&sizes, 0, sizeof sizes);
        sized = amdgpu_query(drm_fd, AMDGPU_INFO_VRAM_GTT, &sizes, sizeof sizes);
        if (sized) {
            vramsize = sizes.vram_size;
            gttsize = sizes.gtt_size;
        } else {
            note(RadeonNote::amdgpu_no_size);
        }
    }

    if (!usage_reported(memory::vram)) {
        if (amdgpu)
            note(RadeonNote::amdgpu_no_usage);
        note(RadeonNote::no_vram_usage);
        return;
    }
    // A usage without the size it is a share of gives no figure.
    if (!sized)
        return;
    bits.vram = 1;
    if (!usage_reported(memory::gtt)) {
        note(RadeonNote::no_gtt_usage);
        return;
    }
    bits.gtt = 1;
}

int detect_init_pci(const PciDeviceRecord &record, struct pci_device *dev, RadeonReport *report)
{
    format_busid(busid, record);

    int bar = getfamily(dev->device_id) >= BONAIRE ? 5 : 2;
    sysfs_pci_device_linux_probe(dev);
    if (dev->regions[bar].size == 0)
        report->notes.push_back({RadeonNote::no_register_area_size, 0});

    board_access a = take_access(record);
    drm_fd = a.drm_fd;
    if (a.drm_named)
        memcpy(drm_name, a.drm_name, sizeof drm_name);
    if (a.fglrx)
        report->notes.push_back({RadeonNote::fglrx_node, 0});

    use_ioctl = a.use_ioctl;
    if (use_ioctl == REGS_WINDOW && !map_register_window(dev, bar, a.mem_fd, report))
        return dev->device_id;

    setup_memory_reporting(report);
    return dev->device_id;
}

// ---- sampling and report ----

void initbits(int fam)
{
    bits.ee = 1u << 10;
    bits.vgt = (1u << 16) | (1u << 17);
    bits.sx = 1u << 20;
    bits.sh = 1u << 21;
    bits.spi = 1u << 22;
    bits.sc = 1u << 24;
    bits.pa = 1u << 25;
    bits.db = 1u << 26;
    bits.cb = 1u << 30;
    bits.gui = 1u << 31;
    if (fam <= RS880) {
        bits.ta = 1u << 18;
        bits.tc = 1u << 19;
        bits.smx = 1u << 23;
        bits.cr = 1u << 27;
    } else {
        bits.ta = 1u << 14;
        bits.tc = 0;
        bits.smx = 0;
        bits.cr = 0;
    }
}

uint32_t readgrbm(void)
{
    if (use_ioctl == REGS_RADEON) {
        // A failed command leaves the register offset in the word, which has
        // none of the measured bits set: the sample counts as idle.
        uint32_t reg = GRBM_STATUS;
        get_drm_value(drm_fd, RADEON_INFO_READ_REG, &reg);
        return reg;
    }
    if (use_ioctl == REGS_AMDGPU) {
        // A failed command counts as idle too.
        uint32_t reg = 0;
        return amdgpu_read_grbm(drm_fd, &reg) ? reg : 0;
    }
    if (!area)
        return 0;
    return *(const volatile uint32_t *)(area + (GRBM_STATUS - GRBM_WINDOW_START));
}

// The 14 block fields, in sampling order.
static uint32_t bits_t::*const block_fields[] = {
    &bits_t::ee, &bits_t::vgt, &bits_t::gui, &bits_t::ta,  &bits_t::tc, &bits_t::sx, &bits_t::sh,
    &bits_t::spi, &bits_t::smx, &bits_t::sc, &bits_t::pa, &bits_t::db, &bits_t::cr, &bits_t::cb,
};

RadeonActivity radeon_sample(int (*pause)(useconds_t))
{
    RadeonActivity a;
    a.masks = bits;
    a.vramsize = vramsize;
    a.gttsize = gttsize;
    const useconds_t sleeptime = 1000000 / ticks;
    for (int pass = 0; pass < 4; pass++) {
        bits_t counts{};
        for (unsigned int cur = 0; cur < ticks; cur++) {
            uint32_t stat = readgrbm();
            for (uint32_t bits_t::*f : block_fields)
                if (stat & (bits.*f))
                    counts.*f += 1;
            pause(sleeptime);
        }
        counts.vram = getvram();
        counts.gtt = getgtt();
        a.counts = counts;
    }
    if (area) {
        munmap((void *)area, MMAP_SIZE);
        area = NULL;
    }
    return a;
}

// The report's blocks in its order, with their lines; a block the family
// lacks (mask 0) is left out.
static const struct {
    const char *name;
    uint32_t bits_t::*field;
    const char *line;
} block_rows[] = {
    {"gpu", &bits_t::gui, "gpu  %3.2f%% \t(Graphics pipe),\n "},
    {"ee", &bits_t::ee, "ee   %3.2f%% \t(Event Engine ),\n "},
    {"vgt", &bits_t::vgt, "vgt  %3.2f%% \t(Vertex Grouper + Tesselator),\n "},
    {"ta", &bits_t::ta, "ta   %3.2f%% \t(Texture Addresser),\n "},
    {"tc", &bits_t::tc, "tc   %3.2f%% \t(Texture Cache),\n "},
    {"sx", &bits_t::sx, "sx   %3.2f%% \t(Shader Export),\n "},
    {"sh", &bits_t::sh, "sh   %3.2f%% \t(Sequencer Instruction Cache),\n "},
    {"spi", &bits_t::spi, "spi  %3.2f%% \t(Shader Interpolator),\n "},
    {"smx", &bits_t::smx, "smx  %3.2f%% \t(Shader Memory Exchange),\n "},
    {"cr", &bits_t::cr, "cr   %3.2f%% \t(Clip Rectangle),\n "},
    {"sc", &bits_t::sc, "sc   %3.2f%% \t(Scan Converter),\n "},
    {"pa", &bits_t::pa, "pa   %3.2f%% \t(Primitive Assembly),\n "},
    {"db", &bits_t::db, "db   %3.2f%% \t(Depth Block),\n "},
    {"cb", &bits_t::cb, "cb   %3.2f%% \t(Color Block),\n"},
};

// A block's share of the pass, in single precision as the report has it.
static double busy_percent(uint32_t count)
{
    float v = (float)count * 100.0f / (float)ticks;
    return v;
}

static RadeonMemoryFigure memory_figure(uint64_t used, uint64_t total)
{
    RadeonMemoryFigure m{used, total, std::nullopt};
    if (total)
        m.percent = (float)used * 100.0f / (float)total;
    return m;
}

RadeonFigures radeon_figures(const RadeonActivity &a)
{
    RadeonFigures f;
    for (const auto &row : block_rows)
        if (a.masks.*row.field)
            f.busy.push_back({row.name, busy_percent(a.counts.*row.field)});
    if (a.masks.vram)
        f.vram = memory_figure(a.counts.vram, a.vramsize);
    if (a.masks.gtt)
        f.gtt = memory_figure(a.counts.gtt, a.gttsize);
    return f;
}

// A memory line, or an empty line when the usage cannot be reported.
static void memory_line(const char *format, uint64_t reported, uint64_t used, uint64_t size)
{
    if (!reported) {
        putchar('\n');
        return;
    }
    float v = (float)used;
    float p = v * 100.0f / (float)size;
    float mb = v / 1024.0f / 1024.0f;
    printf(format, p, mb);
}

void dump2data(const RadeonActivity &a)
{
    for (const auto &row : block_rows)
        if (a.masks.*row.field)
            printf(row.line, busy_percent(a.counts.*row.field));
    memory_line("vram  %3.2f%% \t(VRAM) %.2fmb,\n", a.masks.vram, a.counts.vram, a.vramsize);
    memory_line("gtt   %3.2f%% \t(GTT) %.2fmb ,\n", a.masks.gtt, a.counts.gtt, a.gttsize);
}
