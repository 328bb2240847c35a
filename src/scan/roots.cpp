// SPDX-License-Identifier: MIT
#include "scan/roots.h"

#include <time.h>

#include "gpu_sysfs/gpu_sysfs.h"

// Chooses a run's clocks: a function set in Roots wins, otherwise the system's own clock gives the
// microseconds.
uint64_t (*Roots::steady() const)()
{
    return now_us ? now_us : gpu_sysfs_now_us;
}

uint64_t Roots::wall() const
{
    if (wall_us)
        return wall_us();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
}
