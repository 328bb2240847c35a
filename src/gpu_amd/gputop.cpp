// SPDX-License-Identifier: MIT
// Radeon monitor entry: device setup, chip family, then the activity sampling
// and report.

#include "radeontop.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "messages.h"

void die(const char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vfprintf(stderr, msg, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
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
