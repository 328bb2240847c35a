// SPDX-License-Identifier: MIT
// Radeon status monitor: chip families, the block-activity record, the
// monitor's process-wide state, and the few radeon DRM commands it issues
// (the amdgpu ones come from the driver's own header).
#ifndef TARVIO_RADEONTOP_H
#define TARVIO_RADEONTOP_H

#include <stdint.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "lspci/sysfs_pcidev.h"

// Graphics engine status register, and the window mapped around it through
// /dev/mem: the window starts at register offset 0x8000.
#define GRBM_STATUS 0x8010
#define MMAP_SIZE 20
#define GRBM_WINDOW_START 0x8000

enum radeon_family {
    UNKNOWN_CHIP,
    R600,
    RV610,
    RV630,
    RV670,
    RV620,
    RV635,
    RS780,
    RS880,
    RV770,
    RV730,
    RV710,
    RV740,
    CEDAR,
    REDWOOD,
    JUNIPER,
    CYPRESS,
    HEMLOCK,
    PALM,
    SUMO,
    SUMO2,
    BARTS,
    TURKS,
    CAICOS,
    CAYMAN,
    ARUBA,
    TAHITI,
    PITCAIRN,
    VERDE,
    OLAND,
    HAINAN,
    BONAIRE,
    KABINI,
    MULLINS,
    KAVERI,
    HAWAII,
    TOPAZ,
    TONGA,
    FIJI,
    CARRIZO,
    STONEY,
    POLARIS11,
    POLARIS10,
    POLARIS12,
    VEGA10,
    RAVEN,
    RADEON_FAMILY_COUNT
};

extern const char *const family_str[RADEON_FAMILY_COUNT];

// One record, two uses: in `bits` the block fields are GRBM_STATUS masks and
// vram/gtt say whether usage can be reported; in a sampling result the block
// fields count busy samples and vram/gtt hold bytes in use.
typedef struct bits_t {
    uint32_t ee;
    uint32_t vgt;
    uint32_t gui;
    uint32_t ta;
    uint32_t tc;
    uint32_t sx;
    uint32_t sh;
    uint32_t spi;
    uint32_t smx;
    uint32_t sc;
    uint32_t pa;
    uint32_t db;
    uint32_t cb;
    uint32_t cr;
    uint64_t vram;
    uint64_t gtt;
} bits_t;

// radeon kernel driver commands, issued through drmCommandWriteRead.
#define DRM_RADEON_GEM_INFO 0x1c
#define DRM_RADEON_INFO 0x27
#define RADEON_INFO_VRAM_USAGE 0x1e
#define RADEON_INFO_GTT_USAGE 0x1f
#define RADEON_INFO_READ_REG 0x24

struct drm_radeon_info {
    uint32_t request;
    uint32_t pad;
    uint64_t value; // address of the result
};

struct drm_radeon_gem_info {
    uint64_t gart_size;
    uint64_t vram_size;
    uint64_t vram_visible;
};

static_assert(sizeof(struct drm_radeon_info) == 16, "radeon info record is 16 bytes");
static_assert(sizeof(struct drm_radeon_gem_info) == 24, "radeon GEM info record is 24 bytes");

// How GRBM_STATUS is read: from the register window mapped through /dev/mem,
// with the radeon driver's register-read command, or with amdgpu's.
enum register_path { REGS_WINDOW = 0, REGS_RADEON = 1, REGS_AMDGPU = 2 };

// The monitor's state: one device at a time, carried over to the next AMD
// device unless set again. Kept in a namespace of its own because other
// modules use some of the same short names.
namespace gpu_amd {
extern char busid[32];
extern int drm_fd;
extern char drm_name[10];
extern int use_ioctl; // one of the register_path values
extern const volatile uint8_t *area;
extern bits_t bits;
extern uint64_t vramsize;
extern uint64_t gttsize;

extern const unsigned int ticks; // samples per pass
} // namespace gpu_amd

// What the setup says about the board, in the order it finds it out.
enum class RadeonNote {
    no_register_area_size,
    fglrx_node,
    mmap_failed,
    no_drm_node,
    no_drm_version,
    kernel_too_old,
    vram_size_failed, // with the command's result
    amdgpu_no_size,
    amdgpu_no_usage,
    no_vram_usage,
    no_gtt_usage,
};

struct RadeonSetupNote {
    RadeonNote what;
    int code; // vram_size_failed: the command's result
};

// The reported pass: the last of four.
struct RadeonActivity {
    bits_t masks{};  // the family's blocks; vram and gtt: whether usage is reported
    bits_t counts{}; // busy samples per block; memory in use, bytes
    uint64_t vramsize = 0, gttsize = 0;
};

// What one board's monitor found.
struct RadeonReport {
    std::vector<RadeonSetupNote> notes;
    // The registers cannot be reached: the message, and nothing after the
    // notes so far, since the text run ends there.
    std::string unreachable;
    bool unknown_family = false;
    // Empty when the registers had no path to be read, so nothing was
    // sampled.
    std::optional<RadeonActivity> activity;
};

// The same figures as plain values.
struct RadeonBlockFigure {
    const char *name; // the report's label
    double percent;   // share of the pass, worked out as the report does
};
struct RadeonMemoryFigure {
    uint64_t used_bytes, total_bytes;
    std::optional<double> percent; // none when the total is 0
};
struct RadeonFigures {
    std::vector<RadeonBlockFigure> busy; // the family's blocks, in the report's order
    std::optional<RadeonMemoryFigure> vram, gtt;
};
RadeonFigures radeon_figures(const RadeonActivity &a);

// Sets up the board, samples it and closes its node again; prints nothing.
RadeonReport radeon_collect(const PciDeviceRecord &record, int (*pause)(useconds_t));
// The text report of one board: its head (which names the board only, so it
// goes out before the sampling it announces), then what was found. A board
// whose registers are out of reach ends the process with 1 after its
// message, as the monitor always has.
void radeon_write_head(const PciDeviceRecord &record);
void radeon_write_text(const RadeonReport &report);
// What the report says on standard error: the message of registers out of
// reach.
void radeon_write_diagnostics(const RadeonReport &report);

// Collects and writes the text report of one board. Always returns 0.
int lspci_top_main(const PciDeviceRecord &record, int (*pause)(useconds_t) = usleep);
// Sets up the monitor state for the board, noting what it finds in
// *report. Returns the device id.
int detect_init_pci(const PciDeviceRecord &record, struct pci_device *dev, RadeonReport *report);
// Opens what the setup of this board needs root for (its DRM node,
// authenticated, and /dev/mem when the registers must be mapped) and keeps it
// for the board's setup. A set-user-ID run calls it for every AMD board
// before giving up root; otherwise the setup acquires for itself.
void radeon_acquire(const PciDeviceRecord &record);
// Whether the user's own rights reach this board's registers: an amdgpu
// board whose render node answers the register read. Such a board is left
// out of radeon_acquire.
bool radeon_reached_as_user(const PciDeviceRecord &record);
// Whether descriptors acquired ahead are still held, and closing them all.
bool radeon_holds_acquired(void);
void radeon_release_acquired(void);
int getfamily(unsigned int id);
uint64_t getvram(void);
uint64_t getgtt(void);
int get_drm_value(int fd, unsigned int request, uint32_t *out);
void authenticate_drm(int fd);
[[noreturn]] void die(const char *msg, ...) __attribute__((format(printf, 1, 2)));

void initbits(int fam);
uint32_t readgrbm(void);
// Samples for four passes, pausing between samples with `pause`, and
// releases the register window; the last pass is the result.
RadeonActivity radeon_sample(int (*pause)(useconds_t));
// Writes the activity and memory lines of a pass.
void dump2data(const RadeonActivity &a);

#endif
