// SPDX-License-Identifier: MIT
#ifndef TARVIO_PCIACCESS_PRIVATE_H
#define TARVIO_PCIACCESS_PRIVATE_H

/* Internal details of the sysfs PCI reader that the rest of the program
 * does not need: path building and the directory-taking variants that the
 * public calls wrap with the kernel's fixed directory. Tests use the
 * variants to read fixture trees. */

#include <pciaccess.h>
#include <stddef.h>

#include "tarvio_config.h"

#define SYS_BUS_PCI_DEVICES "/sys/bus/pci/devices"
#define SYSFS_PATH_MAX 256

/* "%s/%04x:%02x:%02x.%1u/<name>" into buf (at most SYSFS_PATH_MAX-1 bytes). */
void sysfs_device_path(char *buf, const char *dir, const struct pci_device *dev, const char *name);

int sysfs_populate_entries_at(const char *dir);
int sysfs_MediaDeviceGather_at(const char *dir, struct pci_device *device);
int sysfs_parse_separate_files_at(const char *dir, struct pci_device *dev);
int sysfs_pci_device_linux_read_at(const char *dir, struct pci_device *dev, void *data,
                                   pciaddr_t offset, pciaddr_t size, pciaddr_t *bytes_read);
int sysfs_pci_device_linux_probe_at(const char *dir, struct pci_device *dev);
int sysfs_pci_device_linux_read_rom_at(const char *dir, struct pci_device *dev, void *buffer);

/* Parses the resource table text into the regions and rom_size of dev. */
void sysfs_parse_resource_text(const char *text, struct pci_device *dev);

/* Parses a sysfs directory name "dddd:bb:dd.f"; 0 when it is no PCI address. */
int sysfs_parse_address(const char *name, struct pci_device *dev);

#ifdef __cplusplus
#include <string>

/* The lowest-numbered entry named prefix and a number in a PCI device
 * directory's drm/ ("renderD128", "card0"); "" when it has none. */
std::string sysfs_drm_entry(const std::string &device_dir, const char *prefix);
#endif

#endif
