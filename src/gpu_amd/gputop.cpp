// SPDX-License-Identifier: MIT
// Radeon monitor entry: device setup, chip family, then the activity
// sampling, gathered first and written afterwards.

#include "gpu_amd/radeontop.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "messages.h"

// Takes one board from setup to printed result, with a RadeonReport carrying everything from the
// measuring half to the writing half. Setup leaves the register path, the DRM descriptor and any
// mapped window in gpu_amd globals that sampling then reads, so boards have to be measured one
// after another. Registers out of reach are recorded as text in the report, and the process ends
// over them only once that report is written as text.
void die(const char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vfprintf(stderr, msg, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}

RadeonReport radeon_collect(const PciDeviceRecord &record, int (*pause)(useconds_t))
{
    RadeonReport report;
    // The BAR probe fills a copy; the scan's record stays as it is.
    struct pci_device dev = record.base;
    detect_init_pci(record, &dev, &report);
    if (report.unreachable.empty()) {
        int family = getfamily(dev.device_id);
        report.unknown_family = family == UNKNOWN_CHIP;
        // Has to precede radeon_sample, which copies the masks into its result. The vram and gtt
        // flags from setup survive, since initbits writes only the block masks.
        initbits(family);
        // After a failed mmap readgrbm would return 0 and the board would look idle; an unset
        // activity keeps that apart from a measured 0%.
        if (gpu_amd::use_ioctl || gpu_amd::area)
            report.activity = radeon_sample(pause);
    }
    // The DRM node served this device only.
    if (gpu_amd::drm_fd >= 0) {
        close(gpu_amd::drm_fd);
        // Cleared so that a later query cannot hit an unrelated file that was given the same
        // descriptor number.
        gpu_amd::drm_fd = -1;
    }
    return report;
}

void radeon_write_head(const PciDeviceRecord &record)
{
    puts("GPU AMD top wait 2s ... ");
    printf("pci: %s\n", record.address.c_str());
}

static void write_note(const RadeonSetupNote &n)
{
    switch (n.what) {
    case RadeonNote::no_register_area_size: puts("Can't get the register area size"); break;
    case RadeonNote::fglrx_node: puts("--debug  /dev/ati/card0 fglrx path"); break;
    case RadeonNote::mmap_failed: puts("mmap failed"); break;
    case RadeonNote::no_drm_node:
        fputs(tr("Failed to open DRM node, no VRAM support.\n"), stdout);
        break;
    case RadeonNote::no_drm_version:
        fputs(tr("Failed to get the DRM driver version, no VRAM support.\n"), stdout);
        break;
    case RadeonNote::kernel_too_old: fputs(tr("Kernel too old for VRAM reporting.\n"), stdout); break;
    // The one note with a code: the nonzero result of the DRM_RADEON_GEM_INFO command.
    case RadeonNote::vram_size_failed: printf(tr("Failed to get VRAM size, error %d\n"), n.code); break;
    case RadeonNote::amdgpu_no_size:
        fputs(tr("amdgpu DRM driver is used, but amdgpu VRAM size reporting is not enabled\n"),
              stdout);
        break;
    case RadeonNote::amdgpu_no_usage:
        fputs(tr("amdgpu DRM driver is used, but amdgpu VRAM usage reporting is not enabled\n"),
              stdout);
        break;
    case RadeonNote::no_vram_usage:
        fputs(tr("Failed to get VRAM usage, kernel likely too old\n"), stdout);
        break;
    case RadeonNote::no_gtt_usage:
        fputs(tr("Failed to get GTT usage, kernel likely too old\n"), stdout);
        break;
    }
}

// Returns after printing, whereas radeon_write_text exits with status 1 on the same report.
void radeon_write_diagnostics(const RadeonReport &report)
{
    if (!report.unreachable.empty())
        fprintf(stderr, "%s\n", report.unreachable.c_str());
}

void radeon_write_text(const RadeonReport &report)
{
    // Notes come before the exit below, so setup problems still show for an unreachable board.
    for (const RadeonSetupNote &n : report.notes)
        write_note(n);
    if (!report.unreachable.empty())
        die("%s", report.unreachable.c_str());
    if (report.unknown_family)
        printf("%s\n", tr("Unknown Radeon card. <= R500 won't work, new cards might."));
    if (report.activity)
        dump2data(*report.activity);
    else
        puts("No access to the GPU registers, activity sampling skipped");
    puts("----ZEL---gpuTop Success---- ");
}

int lspci_top_main(const PciDeviceRecord &record, int (*pause)(useconds_t))
{
    // Written ahead of the collection because sampling blocks for seconds.
    radeon_write_head(record);
    radeon_write_text(radeon_collect(record, pause));
    return 0;
}
