// SPDX-License-Identifier: MIT
// Radeon monitor entry: device setup, chip family, then the activity sampling
// and report.

#include "radeontop.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "messages.h"

// Where radeon_collect notes the figures; null in a text run.
static RadeonFacts *facts;

namespace {
// Unwinds a collecting run back to radeon_collect.
struct Unreachable {};
} // namespace

void die(const char *msg, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, msg);
    vsnprintf(text, sizeof text, msg, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", text);
    if (facts) {
        facts->failure = text;
        throw Unreachable();
    }
    exit(1);
}

void radeon_collect(pci_dev_driver *pci_info, RadeonFacts *found)
{
    facts = found;
    try {
        lspci_top_main(pci_info);
    } catch (const Unreachable &) {
    }
    facts = NULL;
}

void radeon_noted(const bits_t &pass)
{
    if (!facts)
        return;
    facts->sampled = true;
    facts->pass = pass;
    facts->masks = gpu_amd::bits;
    facts->vramsize = gpu_amd::vramsize;
    facts->gttsize = gpu_amd::gttsize;
}

int lspci_top_main(pci_dev_driver *pci_info)
{
    puts("GPU AMD top wait 2s ... ");

    struct pci_device dev = pci_info->base;
    printf("pci: %04x:%02x:%02x.%u\n", dev.domain, dev.bus, dev.dev, (unsigned)dev.func);
    detect_init_pci(&dev);

    int family = getfamily(dev.device_id);
    if (family == UNKNOWN_CHIP)
        printf("%s\n", tr("Unknown Radeon card. <= R500 won't work, new cards might."));

    initbits(family);
    if (gpu_amd::use_ioctl || gpu_amd::area)
        det_dumpdata_show();
    else
        puts("No access to the GPU registers, activity sampling skipped");

    // The DRM node served this device only.
    if (gpu_amd::drm_fd >= 0) {
        close(gpu_amd::drm_fd);
        gpu_amd::drm_fd = -1;
    }

    puts("----ZEL---gpuTop Success---- ");
    return 0;
}
