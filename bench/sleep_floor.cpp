// SPDX-License-Identifier: MIT
// What passes of 120 samples cost when a sample is nothing but its platform
// work: a pause of 1/120 s and, given the bus id of a DRM node, a register
// read through the radeon info command before it. Four passes are what the
// Radeon sampler runs; it cannot use less CPU than this loop on the same
// machine (0 passes measure the program's own start).
//
//   tarvio_sleep_floor PASSES [BUSID]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xf86drm.h>

#include "gpu_amd/radeontop.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PASSES [BUSID]\n", argv[0]);
        return 2;
    }
    unsigned passes = (unsigned)atoi(argv[1]);
    int fd = -1;
    if (argc > 2) {
        fd = drmOpen(NULL, argv[2]);
        if (fd < 0) {
            fprintf(stderr, "%s: no DRM node for %s\n", argv[0], argv[2]);
            return 1;
        }
    }
    const unsigned ticks = 120;
    for (unsigned i = 0; i < passes * ticks; i++) {
        if (fd >= 0) {
            uint32_t reg = GRBM_STATUS;
            struct drm_radeon_info info;
            memset(&info, 0, sizeof info);
            info.request = RADEON_INFO_READ_REG;
            info.value = (uint64_t)(uintptr_t)&reg;
            drmCommandWriteRead(fd, DRM_RADEON_INFO, &info, sizeof info);
        }
        usleep(1000000 / ticks);
    }
    if (fd >= 0)
        close(fd);
    return 0;
}
