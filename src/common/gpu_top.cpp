// SPDX-License-Identifier: MIT
// Status report (-t): each display controller goes to its vendor's monitor.

#include "main.h"

#include <stdint.h>
#include <stdio.h>

#include "extract_tarvio.h"
#include "jm_top.h"
#include "radeontop.h"
#include "sysfs_pcidev.h"

static bool is_display(const pci_dev_driver &d)
{
    return (d.base.device_class >> 16) == 0x03;
}

void gpu_top_acquire()
{
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (is_display(d) && d.base.vendor_id == 0x1002)
            radeon_acquire(&d.base);
    }
}

void gpu_top()
{
    int8_t n = sysfs_readMediaDevice_number();
    printf("number_device:%d \n", n);
    if (n == 0)
        return;
    for (int8_t i = 0; i != n; i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        if (!is_display(d))
            continue;
        switch (d.base.vendor_id) {
        case 0x1002:
            lspci_top_main(&d);
            break;
        case 0x0731:
            jmgputop();
            break;
        case 0x10de:
            nvtop_man();
            puts("GPU nvidia ");
            break;
        case 0x8086:
            puts("GPU intel to do  ");
            break;
        default:
            break;
        }
    }
}
