// SPDX-License-Identifier: MIT
#ifndef TARVIO_SYSFS_PCIDEV_H
#define TARVIO_SYSFS_PCIDEV_H

#include <dirent.h>
#include <pciaccess.h>
#include <stdint.h>

#include "tarvio_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEDIA_DEVICE_MAX 4

/* Only the gather and the ROM reader are part of libtarvio's exported
 * interface; the rest is shared with the tool but hidden. */

typedef struct pci_dev_driver {
    struct pci_device base;
    int driverName_lenth;
    char drivername[256];
} pci_dev_driver;

int sysfs_populate_entries(void);
int8_t sysfs_readMediaDevice_number(void);
pci_dev_driver sysfs_read_MediaDevInfo(int8_t index);
TARVIO_EXPORT int sysfs_MediaDeviceGather(struct pci_device *device);
int scan_sys_pci_filter(const struct dirent *d);
int sysfs_parse_separate_files(struct pci_device *dev);
int sysfs_pci_device_linux_read(struct pci_device *dev, void *data, pciaddr_t offset,
                                              pciaddr_t size, pciaddr_t *bytes_read);
int sysfs_pci_device_linux_probe(struct pci_device *dev);
TARVIO_EXPORT int sysfs_pci_device_linux_read_rom(struct pci_device *dev, void *buffer);

#ifdef __cplusplus
}
#endif

#endif
