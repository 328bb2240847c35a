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

#include <limits.h>

#include <string>
#include <vector>

/* The one scan of the PCI devices directory. The media-device table above
 * is one of its consumers; the tool and the decoder library's per-device
 * interface take records instead, each with its own options. */

struct PciDeviceRecord {
    /* Identity (ids, class, revision, subsystem ids); the regions, irq and
     * rom_size only when the scan was asked for resources. */
    struct pci_device base;
    std::string address;  /* "0000:01:00.0" */
    std::string driver;   /* the bound kernel driver, "" when none */
    /* The same as the media-device table keeps it: the last component of
     * what a 48-byte buffer holds of the driver link. */
    std::string table_driver;
    /* From the PCI ID database, where the consumer looks them up and the
     * database knows them (the has_ flags say so); the scan leaves them
     * unknown. */
    std::string vendor_name, device_name;
    bool has_vendor_name = false, has_device_name = false;
    std::string card;        /* "/dev/dri/card0", "" when the kernel shows none */
    std::string render_node; /* "/dev/dri/renderD128", "" when none */
};

struct PciScanOptions {
    const char *dir = "/sys/bus/pci/devices";
    const char *dri_dir = "/dev/dri"; /* where the DRM nodes are named */
    size_t max_devices = 0;            /* 0: every display controller */
    bool nodes = true;
    bool resources = false;
    /* false: a display controller's record holds its class alone of its
     * identity (ids and revision 0), and nodes its render node alone; for a
     * caller that needs no more, each file left unread is time saved. */
    bool identity = true;
    bool card_nodes = true;
};

/* Every display controller in address order, up to max_devices. *error (if
 * given) takes what sysfs_populate_entries returns for the same walk: a
 * failed configuration read stops the walk there. */
std::vector<PciDeviceRecord> pci_scan(const PciScanOptions &options, int *error = nullptr);

/* A record as an entry of the media-device table: identity and driver. */
pci_dev_driver pci_table_entry(const PciDeviceRecord &record);

/* Rebuilds the media-device table from records of a scan (the first four). */
void sysfs_table_fill(const std::vector<PciDeviceRecord> &records);

/* "0000:01:00.0" */
std::string pci_address_text(const struct pci_device &dev);
/* Base class 0x03. */
inline bool pci_is_display(uint32_t device_class)
{
    return ((device_class >> 16) & 0xff) == 0x03;
}
/* The target of a device directory's driver link, "" when none is bound. */
std::string pci_driver_link(const std::string &device_dir);
/* The driver's name from a link's target: its last component, of the first
 * limit - 1 characters when limit is given. */
std::string pci_driver_name(const std::string &link, size_t limit = 0);
#endif

#endif
