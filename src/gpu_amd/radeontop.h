// SPDX-License-Identifier: MIT
// Radeon status monitor: chip families, the block-activity record, the
// monitor's process-wide state, and the few radeon DRM commands it issues
// (the amdgpu ones come from the driver's own header).
#ifndef TARVIO_RADEONTOP_H
#define TARVIO_RADEONTOP_H

#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sysfs_pcidev.h"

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

extern const unsigned int ticks;       // samples per pass
extern std::atomic<bits_t *> results;  // the last finished pass
} // namespace gpu_amd

int lspci_top_main(pci_dev_driver *pci_info);
int detect_init_pci(struct pci_device *dev);
// Opens what the setup of this board needs root for (its DRM node,
// authenticated, and /dev/mem when the registers must be mapped) and keeps it
// for the board's setup. A set-user-ID run calls it for every AMD board
// before giving up root; otherwise the setup acquires for itself.
void radeon_acquire(const struct pci_device *dev);
// Whether the user's own rights reach this board's registers: an amdgpu
// board whose render node answers the register read. Such a board is left
// out of radeon_acquire.
bool radeon_reached_as_user(const struct pci_device *dev);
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
// Samples for four passes, pausing between samples with `pause`; tests pass
// their own to sample without waiting.
void det_dumpdata_show(int (*pause)(useconds_t) = usleep);

// What one board's monitor found, for the machine-readable output.
struct RadeonFacts {
    bool sampled = false;
    bits_t pass{};  // busy samples per block in the reported pass, and the memory in use
    bits_t masks{}; // the family's blocks; vram and gtt: whether memory is reported
    uint64_t vramsize = 0, gttsize = 0;
    // The message of a setup that cannot reach the registers, which ends a
    // text run; here it ends only the call.
    std::string failure;
};
// Runs the board's monitor (its text on standard output as always) and
// notes what it found in *facts.
void radeon_collect(pci_dev_driver *pci_info, RadeonFacts *facts);
// The samples of one pass.
unsigned int radeon_ticks(void);
// Hands the reported pass to radeon_collect's record, when one is waiting.
void radeon_noted(const bits_t &pass);
void dump2data(void);

#endif
