// SPDX-License-Identifier: MIT
// Radeon monitor: device setup (register path, DRM node, memory sizes) and
// the activity sampler with its report.

#include "radeontop.h"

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

#include "messages.h"
#include "pciaccess_private.h"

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
std::atomic<bits_t *> results{nullptr};
} // namespace gpu_amd

using namespace gpu_amd;

unsigned int radeon_ticks(void)
{
    return ticks;
}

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
static void format_busid(char (&out)[sizeof busid], const struct pci_device *dev)
{
    snprintf(out, sizeof out, "pci:%04x:%02x:%02x.%u", dev->domain, dev->bus, dev->dev,
             (unsigned)dev->func);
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
static int open_amdgpu_render_node(const struct pci_device *dev)
{
    char addr[32];
    snprintf(addr, sizeof addr, "%04x:%02x:%02x.%u", dev->domain, dev->bus, dev->dev,
             (unsigned)dev->func);
    const std::string dir = std::string(SYS_BUS_PCI_DEVICES) + "/" + addr;
    char target[256];
    ssize_t len = readlink((dir + "/driver").c_str(), target, sizeof target - 1);
    if (len <= 0)
        return -1;
    target[len] = '\0';
    const char *slash = strrchr(target, '/');
    if (strcmp(slash ? slash + 1 : target, "amdgpu") != 0)
        return -1;

    const std::string entry = sysfs_drm_entry(dir, "renderD");
    if (entry.empty())
        return -1;
    const std::string node = "/dev/dri/" + entry;
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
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

static board_access acquire(const struct pci_device *dev)
{
    board_access a{};
    format_busid(a.busid, dev);
    a.use_ioctl = REGS_WINDOW;
    a.mem_fd = -1;
    a.drm_fd = open_amdgpu_render_node(dev);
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

bool radeon_reached_as_user(const struct pci_device *dev)
{
    int fd = open_amdgpu_render_node(dev);
    if (fd < 0)
        return false;
    // The setup opens it again with the same rights.
    close(fd);
    char id[sizeof busid];
    format_busid(id, dev);
    reached_as_user.push_back(id);
    return true;
}

void radeon_acquire(const struct pci_device *dev)
{
    char id[sizeof busid];
    format_busid(id, dev);
    for (const std::string &b : reached_as_user)
        if (b == id)
            return;
    acquired.push_back(acquire(dev));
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
static board_access take_access(const struct pci_device *dev)
{
    for (auto it = acquired.begin(); it != acquired.end(); ++it) {
        if (strcmp(it->busid, busid) == 0) {
            board_access a = *it;
            acquired.erase(it);
            return a;
        }
    }
    return acquire(dev);
}

static void map_register_window(const struct pci_device *dev, int bar, int fd)
{
    if (fd < 0)
        die("Cannot access GPU registers, are you root?");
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
        puts("mmap failed");
        area = NULL;
    } else {
        area = (const volatile uint8_t *)p;
    }
    // The mapping outlives the descriptor.
    close(fd);
}

// Sets bits.vram and bits.gtt, and the memory sizes for radeon.
static void setup_memory_reporting(void)
{
    bits.vram = 0;
    bits.gtt = 0;
    if (drm_fd < 0) {
        fputs(tr("Failed to open DRM node, no VRAM support.\n"), stdout);
        return;
    }
    drmDropMaster(drm_fd);
    drmVersionPtr ver = drmGetVersion(drm_fd);
    if (!ver) {
        fputs(tr("Failed to get the DRM driver version, no VRAM support.\n"), stdout);
        return;
    }
    bool too_old = ver->version_major < 2 || (ver->version_major == 2 && ver->version_minor < 36);
    drmFreeVersion(ver);
    if (too_old) {
        fputs(tr("Kernel too old for VRAM reporting.\n"), stdout);
        return;
    }

    bool amdgpu = strcmp(drm_name, "amdgpu") == 0;
    bool sized = true;
    if (strcmp(drm_name, "radeon") == 0) {
        struct drm_radeon_gem_info gem;
        memset(&gem, 0, sizeof gem);
        int ret = drmCommandWriteRead(drm_fd, DRM_RADEON_GEM_INFO, &gem, sizeof gem);
        if (ret) {
            printf(tr("Failed to get VRAM size, error %d\n"), ret);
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
            fputs(tr("amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n"),
                  stdout);
        }
    }

    if (!usage_reported(memory::vram)) {
        if (amdgpu)
            fputs(tr("amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"),
                  stdout);
        fputs(tr("Failed to get VRAM usage, kernel likely too old\n"), stdout);
        return;
    }
    // A usage without the size it is a share of gives no figure.
    if (!sized)
        return;
    bits.vram = 1;
    if (!usage_reported(memory::gtt)) {
        fputs(tr("Failed to get GTT usage, kernel likely too old\n"), stdout);
        return;
    }
    bits.gtt = 1;
}

int detect_init_pci(struct pci_device *dev)
{
    format_busid(busid, dev);

    int bar = getfamily(dev->device_id) >= BONAIRE ? 5 : 2;
    sysfs_pci_device_linux_probe(dev);
    if (dev->regions[bar].size == 0)
        puts("Can't get the register area size");

    board_access a = take_access(dev);
    drm_fd = a.drm_fd;
    if (a.drm_named)
        memcpy(drm_name, a.drm_name, sizeof drm_name);
    if (a.fglrx)
        puts("--debug  /dev/ati/card0 fglrx path");

    use_ioctl = a.use_ioctl;
    if (use_ioctl == REGS_WINDOW)
        map_register_window(dev, bar, a.mem_fd);

    setup_memory_reporting();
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

void det_dumpdata_show(int (*pause)(useconds_t))
{
    bits_t *history = (bits_t *)calloc(ticks, sizeof(bits_t));
    if (!history) {
        puts("Out of memory for the activity samples");
        return;
    }
    bits_t res[2];
    unsigned int curres = 0;
    const useconds_t sleeptime = 1000000 / ticks;

    for (unsigned int cnt = 1; cnt % 5 != 0;) {
        for (unsigned int cur = 0; cur < ticks; cur++) {
            uint32_t stat = readgrbm();
            memset(&history[cur], 0, sizeof history[cur]);
            for (uint32_t bits_t::*f : block_fields)
                if (stat & (bits.*f))
                    history[cur].*f = 1;
            pause(sleeptime);
        }
        cnt++;
        bits_t &r = res[curres];
        memset(&r, 0, sizeof r);
        for (uint32_t bits_t::*f : block_fields)
            for (unsigned int cur = 0; cur < ticks; cur++)
                r.*f += history[cur].*f;
        r.vram = getvram();
        r.gtt = getgtt();
        bits_t *expected = results.load();
        results.compare_exchange_strong(expected, &r);
        curres ^= 1;
    }
    free(history);

    dump2data();
    if (const bits_t *r = results.load())
        radeon_noted(*r);
    results.store(nullptr); // it named a record of this call

    if (area) {
        munmap((void *)area, MMAP_SIZE);
        area = NULL;
    }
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

void dump2data(void)
{
    const bits_t *r = results.load();
    if (!r)
        return;
    auto pct = [](uint32_t count) -> double {
        float v = (float)count * 100.0f / (float)ticks;
        return v;
    };
    printf("gpu  %3.2f%% \t(Graphics pipe),\n ", pct(r->gui));
    printf("ee   %3.2f%% \t(Event Engine ),\n ", pct(r->ee));
    printf("vgt  %3.2f%% \t(Vertex Grouper + Tesselator),\n ", pct(r->vgt));
    printf("ta   %3.2f%% \t(Texture Addresser),\n ", pct(r->ta));
    if (bits.tc)
        printf("tc   %3.2f%% \t(Texture Cache),\n ", pct(r->tc));
    printf("sx   %3.2f%% \t(Shader Export),\n ", pct(r->sx));
    printf("sh   %3.2f%% \t(Sequencer Instruction Cache),\n ", pct(r->sh));
    printf("spi  %3.2f%% \t(Shader Interpolator),\n ", pct(r->spi));
    if (bits.smx)
        printf("smx  %3.2f%% \t(Shader Memory Exchange),\n ", pct(r->smx));
    if (bits.cr)
        printf("cr   %3.2f%% \t(Clip Rectangle),\n ", pct(r->cr));
    printf("sc   %3.2f%% \t(Scan Converter),\n ", pct(r->sc));
    printf("pa   %3.2f%% \t(Primitive Assembly),\n ", pct(r->pa));
    printf("db   %3.2f%% \t(Depth Block),\n ", pct(r->db));
    printf("cb   %3.2f%% \t(Color Block),\n", pct(r->cb));

    memory_line("vram  %3.2f%% \t(VRAM) %.2fmb,\n", bits.vram, r->vram, vramsize);
    memory_line("gtt   %3.2f%% \t(GTT) %.2fmb ,\n", bits.gtt, r->gtt, gttsize);
}
