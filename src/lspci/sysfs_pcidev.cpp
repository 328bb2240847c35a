// SPDX-License-Identifier: MIT
// Finds the display controllers through the kernel's sysfs PCI directory and
// keeps up to four of them, with their bound kernel driver, in a table that
// every other part of the program reads through two accessors.

#include "lspci/sysfs_pcidev.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "libtarvio/library_lock.h"
#include "lspci/pciaccess_private.h"

// Each scan lists a sysfs PCI directory in name order, parses every entry name as a PCI address
// and builds a record for each display controller, from its identity files or, failing those, from
// its configuration space. pci_scan hands the records back as a vector, and
// sysfs_populate_entries_at copies them into this static table, replacing what was there.
// Functions ending in _at take the directory, and their namesakes pass the kernel's fixed one.
// Filling the table and reading it through the accessors take no lock here, so the caller has to
// hold the library lock across both.
static pci_dev_driver sysfs_mediaDevice_info[MEDIA_DEVICE_MAX];
// Entries below this count are filled. table_put stops at MEDIA_DEVICE_MAX and sysfs_table_fill
// starts again from 0, so it stays a valid bound for the array.
static int8_t MediaDevice_number;

// buf must have room for SYSFS_PATH_MAX bytes. A longer path is cut without a report, which is why
// look_at_class measures the directory's path before it relies on it.
void sysfs_device_path(char *buf, const char *dir, const struct pci_device *dev, const char *name)
{
    snprintf(buf, SYSFS_PATH_MAX, "%s/%04x:%02x:%02x.%1u/%s", dir, dev->domain, dev->bus, dev->dev,
             (unsigned)dev->func, name);
}

// For scandir, nonzero keeps the entry. Other names that are no address are weeded out later by
// sysfs_parse_address.
int scan_sys_pci_filter(const struct dirent *d)
{
    return !(strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0);
}

// Domain, bus and device are read as hex and the function as one decimal digit, so "0000:3a:1f.2"
// gives 0, 0x3a, 0x1f and 2. dev is written only after all four were read, so a rejected name
// leaves it as it was.
int sysfs_parse_address(const char *name, struct pci_device *dev)
{
    unsigned int dom = 0, bus = 0, devno = 0, func = 0;
    if (sscanf(name, "%x:%02x:%02x.%1u", &dom, &bus, &devno, &func) != 4)
        return 0;
    dev->domain = dom;
    // A domain wider than 16 bits, such as 0x10000, is stored here as 0xffff. The paths are built
    // from the full value in domain.
    dev->domain_16 = dom > 0xffff ? 0xffff : (uint16_t)dom;
    dev->bus = (uint8_t)bus;
    dev->dev = (uint8_t)devno;
    dev->func = (uint8_t)func;
    return 1;
}

// Reads a small sysfs text file into buf (size bytes, always terminated).
// Returns 0 or the errno of a failed open.
static int read_small_file(const char *path, char *buf, size_t size)
{
    // Zeroing first ends a short read with a null byte; the store after the read covers one that
    // fills the whole buffer.
    memset(buf, 0, size);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ssize_t n = read(fd, buf, size);
    (void)n; // a failed read leaves the buffer empty, which parses as 0
    buf[size - 1] = '\0';
    close(fd);
    return 0;
}

// The record reading of sysfs_parse_separate_files_at. A class text that the
// scan has just read (class_text not null) is taken instead of reading that
// file again.
static int parse_identity_files(const char *dir, struct pci_device *dev, const char *class_text)
{
    // The order is tied to the indexes used below: data[2] is the class, the one file whose text
    // the caller may already have.
    static const char *const attrs[6] = {"vendor", "device", "class", "revision",
                                         "subsystem_vendor", "subsystem_device"};
    unsigned long long data[6];
    char path[SYSFS_PATH_MAX];
    char buf[512];

    for (int i = 0; i < 6; i++) {
        if (i == 2 && class_text) {
            data[i] = strtoull(class_text, NULL, 16);
            continue;
        }
        sysfs_device_path(path, dir, dev, attrs[i]);
        int err = read_small_file(path, buf, sizeof buf);
        // The first file that cannot be opened ends the reading before any field of dev is
        // written, so the address stays usable for the caller's fallback to the configuration
        // space.
        if (err)
            return err;
        data[i] = strtoull(buf, NULL, 16);
    }
    dev->vendor_id = (uint16_t)data[0];
    dev->device_id = (uint16_t)data[1];
    dev->device_class = (uint32_t)(data[2] & 0xffffff);
    dev->revision = (uint8_t)data[3];
    dev->subvendor_id = (uint16_t)data[4];
    dev->subdevice_id = (uint16_t)data[5];
    return 0;
}

int sysfs_parse_separate_files_at(const char *dir, struct pci_device *dev)
{
    return parse_identity_files(dir, dev, NULL);
}

int sysfs_parse_separate_files(struct pci_device *dev)
{
    return sysfs_parse_separate_files_at(SYS_BUS_PCI_DEVICES, dev);
}

// Returns 0 or an errno. Reaching the end of the file early is no error, so a caller that needs
// all size bytes must check bytes_read, which may be null for those that do not.
int sysfs_pci_device_linux_read_at(const char *dir, struct pci_device *dev, void *data,
                                   pciaddr_t offset, pciaddr_t size, pciaddr_t *bytes_read)
{
    char path[SYSFS_PATH_MAX];
    pciaddr_t remaining = size;
    char *dst = (char *)data;
    int err = 0;

    if (bytes_read)
        *bytes_read = 0;
    sysfs_device_path(path, dir, dev, "config");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;

    while (remaining > 0) {
        // pread takes the position explicitly, so offset, dst and remaining must advance together
        // after a short read.
        ssize_t n = pread(fd, dst, remaining, (off_t)offset);
        if (n == 0)
            break;
        if (n < 0) {
            err = errno;
            break;
        }
        remaining -= (pciaddr_t)n;
        offset += (pciaddr_t)n;
        dst += n;
    }
    if (bytes_read)
        *bytes_read = size - remaining;
    close(fd);
    return err;
}

int sysfs_pci_device_linux_read(struct pci_device *dev, void *data, pciaddr_t offset,
                                pciaddr_t size, pciaddr_t *bytes_read)
{
    return sysfs_pci_device_linux_read_at(SYS_BUS_PCI_DEVICES, dev, data, offset, size, bytes_read);
}

std::string pci_address_text(const struct pci_device &dev)
{
    char text[32];
    snprintf(text, sizeof text, "%04x:%02x:%02x.%1u", dev.domain, dev.bus, dev.dev,
             (unsigned)dev.func);
    return text;
}

std::string pci_driver_link(const std::string &device_dir)
{
    std::string link(PATH_MAX, '\0');
    // readlink adds no terminator, so the string is cut to the returned count below. A device with
    // no bound driver has no such link and yields "".
    ssize_t n = readlink((device_dir + "/driver").c_str(), &link[0], link.size() - 1);
    if (n <= 0)
        return "";
    link.resize((size_t)n);
    return link;
}

// limit is the size of a buffer including its terminator, and 0 means no limit. With 48, 47
// characters of the link are kept: after "../../../../bus/pci/drivers/", which takes 28, the name
// has 19 left.
std::string pci_driver_name(const std::string &link, size_t limit)
{
    if (link.empty())
        return "";
    // basename may change its argument and return a pointer into it, so it works on a local copy
    // and the result is copied into the returned string.
    std::string text = limit && link.size() > limit - 1 ? link.substr(0, limit - 1) : link;
    // POSIX basename: a trailing slash does not end the name.
    return basename(&text[0]);
}

static pci_dev_driver table_entry(const struct pci_device &device, const std::string &driver)
{
    pci_dev_driver entry;
    memset(&entry, 0, sizeof entry);
    entry.base = device;
    // The name is cut to fit drivername, and driverName_lenth holds the length after the cut.
    // iter_gpu takes a length below 2 as no driver.
    size_t len = strnlen(driver.c_str(), sizeof entry.drivername - 1);
    memcpy(entry.drivername, driver.c_str(), len);
    entry.drivername[len] = '\0';
    entry.driverName_lenth = (int)len;
    return entry;
}

pci_dev_driver pci_table_entry(const PciDeviceRecord &record)
{
    return table_entry(record.base, record.table_driver);
}

static void table_put(const struct pci_device &device, const std::string &driver)
{
    // A device that finds the table full is dropped without a report.
    if (MediaDevice_number >= MEDIA_DEVICE_MAX)
        return;
    sysfs_mediaDevice_info[MediaDevice_number++] = table_entry(device, driver);
}

// The table keeps what a 48-byte link buffer holds of the driver's name.
static const size_t table_link_max = 48;

// Appends one device without looking for duplicates, so passing the same one twice takes two
// entries. device_class and the address must already be set. The result is 0 also when nothing was
// added.
int sysfs_MediaDeviceGather_at(const char *dir, struct pci_device *device)
{
    if (!pci_is_display(device->device_class) || MediaDevice_number >= MEDIA_DEVICE_MAX)
        return 0;
    table_put(*device,
              pci_driver_name(pci_driver_link(std::string(dir) + "/" + pci_address_text(*device)),
                              table_link_max));
    return 0;
}

void sysfs_table_fill(const std::vector<PciDeviceRecord> &records)
{
    MediaDevice_number = 0;
    // Clearing the whole array leaves no entry of an earlier, longer scan behind the new count.
    memset(sysfs_mediaDevice_info, 0, sizeof sysfs_mediaDevice_info);
    for (const PciDeviceRecord &r : records) {
        struct pci_device identity = r.base;
        // The table's records carry identity only.
        memset(identity.regions, 0, sizeof identity.regions);
        identity.rom_size = 0;
        identity.irq = 0;
        table_put(identity, r.table_driver);
    }
}

int sysfs_MediaDeviceGather(struct pci_device *device)
{
    // Exported: a client's call must not tear the table a query is reading.
    LibraryLock lock;
    // Without the lock nothing is added, and the caller sees the same 0 as after a successful
    // call.
    if (!lock.owned())
        return 0;
    return sysfs_MediaDeviceGather_at(SYS_BUS_PCI_DEVICES, device);
}

// cfg needs at least 48 bytes, as the last one read is at 0x2f. Configuration space is
// little-endian: bytes de 10 at offset 0 give vendor 0x10de.
static void fill_from_config(struct pci_device *dev, const uint8_t *cfg)
{
    dev->vendor_id = (uint16_t)(cfg[0x00] | cfg[0x01] << 8);
    dev->device_id = (uint16_t)(cfg[0x02] | cfg[0x03] << 8);
    dev->device_class = (uint32_t)cfg[0x0b] << 16 | (uint32_t)cfg[0x0a] << 8 | cfg[0x09];
    dev->revision = cfg[0x08];
    dev->subvendor_id = (uint16_t)(cfg[0x2c] | cfg[0x2d] << 8);
    dev->subdevice_id = (uint16_t)(cfg[0x2e] | cfg[0x2f] << 8);
}

// Most devices on the bus are no display controllers, and the scan runs on
// every decoder query, so such a device is passed by on its class file alone
// rather than on all six identity files, provided the other five files could
// be opened (else the configuration space decides, as below). Whether they
// could is asked without opening and reading them, relative to the device's
// directory.
enum class_look {
    CLASS_UNKNOWN, // read the record as usual
    CLASS_DISPLAY, // a display controller: class_text holds its class file
    CLASS_OTHER    // no display controller, and its other files can be opened
};

static enum class_look look_at_class(const char *dir, const struct pci_device *dev,
                                     char class_text[512])
{
    static const char *const others[5] = {"vendor", "device", "revision", "subsystem_vendor",
                                          "subsystem_device"};
    char path[SYSFS_PATH_MAX];
    // Paths that the record reading would cut short are left to it.
    int n = snprintf(path, sizeof path, "%s/%s", dir, pci_address_text(*dev).c_str());
    // The longest name to be appended takes 18 bytes with its slash and terminator, so a directory
    // path of up to 238 characters passes.
    if (n < 0 || (size_t)n + sizeof "/subsystem_vendor" > SYSFS_PATH_MAX)
        return CLASS_UNKNOWN;
    // O_PATH gives a handle that serves only as the base for openat and faccessat, so the
    // directory itself need not be readable.
    int dfd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return CLASS_UNKNOWN;

    enum class_look look = CLASS_UNKNOWN;
    int fd = openat(dfd, "class", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        memset(class_text, 0, 512);
        ssize_t got = read(fd, class_text, 512);
        (void)got; // as in read_small_file: a failed read parses as 0
        class_text[511] = '\0';
        close(fd);
        if (pci_is_display((uint32_t)strtoull(class_text, NULL, 16))) {
            look = CLASS_DISPLAY;
        } else {
            look = CLASS_OTHER;
            for (int i = 0; i < 5 && look == CLASS_OTHER; i++) {
                // AT_EACCESS checks with the effective ids, as open does; the default would use
                // the real ids and could answer differently in a set-user-ID program. One failed
                // check is enough to send the device to the full record reading.
                if (faccessat(dfd, others[i], R_OK, AT_EACCESS) != 0)
                    look = CLASS_UNKNOWN;
            }
        }
    }
    close(dfd);
    return look;
}

// Returns the display controllers in order of their directory names. error may be null; otherwise
// it receives 0 or the errno that ended the scan early, and the records found until then are still
// returned.
std::vector<PciDeviceRecord> pci_scan(const PciScanOptions &options, int *error)
{
    std::vector<PciDeviceRecord> found;
    int err = 0;
    struct dirent **names = NULL;
    int count = scandir(options.dir, &names, scan_sys_pci_filter, alphasort);
    // A directory that cannot be listed and one with no entries both count as no devices, with
    // error set to 0.
    if (count <= 0) {
        free(names);
        if (error)
            *error = 0;
        return found;
    }

    // One zeroed record is reused for every entry, so each path below must set all identity fields
    // before it calls keep.
    struct pci_device *scratch = (struct pci_device *)calloc(1, sizeof *scratch);
    if (!scratch) {
        for (int i = 0; i < count; i++)
            free(names[i]);
        free(names);
        if (error)
            *error = ENOMEM;
        return found;
    }

    // Applies the class filter and the limit for all three ways a record can be obtained.
    // max_devices of 0 means no limit; once a limit is reached the loop still runs on, but adds
    // nothing.
    auto keep = [&](const struct pci_device &dev) {
        if (!pci_is_display(dev.device_class) ||
            (options.max_devices && found.size() >= options.max_devices))
            return;
        PciDeviceRecord r;
        r.base = dev;
        r.address = pci_address_text(dev);
        const std::string dir = std::string(options.dir) + "/" + r.address;
        const std::string link = pci_driver_link(dir);
        // Both names come from one reading of the link: the full one, and the one cut as the table
        // keeps it.
        r.driver = pci_driver_name(link);
        r.table_driver = pci_driver_name(link, table_link_max);
        if (options.nodes) {
            const std::string card = options.card_nodes ? sysfs_drm_entry(dir, "card") : "";
            const std::string render = sysfs_drm_entry(dir, "renderD");
            if (!card.empty())
                r.card = std::string(options.dri_dir) + "/" + card;
            if (!render.empty())
                r.render_node = std::string(options.dri_dir) + "/" + render;
        }
        if (options.resources) {
            // Cleared first because the probe leaves alone what it cannot read. Its result is not
            // used, so a device without readable resources is still kept.
            memset(r.base.regions, 0, sizeof r.base.regions);
            r.base.rom_size = 0;
            r.base.irq = 0;
            sysfs_pci_device_linux_probe_at(options.dir, &r.base);
        }
        found.push_back(std::move(r));
    };

    for (int i = 0; i < count; i++) {
        // Names that are no PCI address cannot name a device: pass them by.
        if (!sysfs_parse_address(names[i]->d_name, scratch))
            continue;
        char class_text[512];
        enum class_look look = look_at_class(options.dir, scratch, class_text);
        if (look == CLASS_OTHER)
            continue;
        if (look == CLASS_DISPLAY && !options.identity) {
            // scratch may still hold the ids of the device before, so they are zeroed rather than
            // passed on with this one.
            scratch->vendor_id = scratch->device_id = 0;
            scratch->subvendor_id = scratch->subdevice_id = 0;
            scratch->revision = 0;
            scratch->device_class = (uint32_t)(strtoull(class_text, NULL, 16) & 0xffffff);
            keep(*scratch);
            continue;
        }
        if (parse_identity_files(options.dir, scratch, look == CLASS_DISPLAY ? class_text : NULL) ==
            0) {
            keep(*scratch);
            continue;
        }
        // 48 bytes reach just past the subsystem ids, the last fields fill_from_config takes.
        uint8_t cfg[48];
        pciaddr_t got = 0;
        err = sysfs_pci_device_linux_read_at(options.dir, scratch, cfg, 0, sizeof cfg, &got);
        // A failed read here ends the whole scan, whereas a configuration space that is merely too
        // short only passes this device by.
        if (err)
            break;
        if (got == sizeof cfg) {
            fill_from_config(scratch, cfg);
            keep(*scratch);
        }
    }

    for (int i = 0; i < count; i++)
        free(names[i]);
    free(names);
    free(scratch);
    if (error)
        *error = err;
    return found;
}

int sysfs_populate_entries_at(const char *dir)
{
    PciScanOptions options;
    options.dir = dir;
    // The scan keeps no more devices than the table can take, and device node paths are not looked
    // up because the table has no place for them.
    options.max_devices = MEDIA_DEVICE_MAX;
    options.nodes = false;
    int err = 0;
    const std::vector<PciDeviceRecord> records = pci_scan(options, &err);
    // The table is refilled even after an error, with the devices found before it.
    sysfs_table_fill(records);
    if (err)
        printf("error sysfs_pci_device_linux_read \n");
    return err;
}

int sysfs_populate_entries(void)
{
    return sysfs_populate_entries_at(SYS_BUS_PCI_DEVICES);
}

int8_t sysfs_readMediaDevice_number(void)
{
    return MediaDevice_number;
}

// Returns a copy, so a later refill does not change what the caller holds. An index out of range
// gives an all-zero entry, whose driver name length of 0 reads as no driver.
pci_dev_driver sysfs_read_MediaDevInfo(int8_t index)
{
    pci_dev_driver copy;
    if (index < 0 || index >= MediaDevice_number || index >= MEDIA_DEVICE_MAX) {
        printf("read_MediaDev num more than max\n");
        memset(&copy, 0, sizeof copy);
        return copy;
    }
    return sysfs_mediaDevice_info[index];
}

// Expects up to seven lines of first address, last address and flags in hex: six regions, then the
// ROM. strtoull skips line ends as white space, and once the text runs out it returns 0 without
// moving, so the missing lines read as empty.
void sysfs_parse_resource_text(const char *text, struct pci_device *dev)
{
    const char *p = text;
    char *end = NULL;
    for (int i = 0; i < 7; i++) {
        unsigned long long first = strtoull(p, &end, 16);
        p = end;
        unsigned long long last = strtoull(p, &end, 16);
        p = end;
        unsigned long long flags = strtoull(p, &end, 16);
        p = end;
        if (i < 6) {
            dev->regions[i].base_addr = first;
            // An empty region keeps its old size and is_IO, so callers that reuse a record clear
            // it first.
            if (first != 0) {
                // Both ends are inclusive: e0000000 to e0ffffff is 0x1000000 bytes.
                dev->regions[i].size = last - first + 1;
                dev->regions[i].is_IO = flags & 1;
            }
        } else if (first != 0) {
            dev->rom_size = last - first + 1;
        }
    }
}

int sysfs_pci_device_linux_probe_at(const char *dir, struct pci_device *dev)
{
    uint8_t cfg[256];
    pciaddr_t got = 0;
    int err = sysfs_pci_device_linux_read_at(dir, dev, cfg, 0, sizeof cfg, &got);
    // The standard header is 64 bytes and holds the interrupt line at 0x3c. With less, dev stays
    // unchanged, and the result is 0 if the file was merely short.
    if (got < 64)
        return err;

    dev->irq = cfg[0x3c];

    char path[SYSFS_PATH_MAX];
    char text[512];
    sysfs_device_path(path, dir, dev, "resource");
    // The result speaks only of the configuration read; a missing resource table leaves the
    // regions as they were and adds no error.
    if (read_small_file(path, text, sizeof text) != 0)
        return err;
    sysfs_parse_resource_text(text, dev);
    return err;
}

int sysfs_pci_device_linux_probe(struct pci_device *dev)
{
    return sysfs_pci_device_linux_probe_at(SYS_BUS_PCI_DEVICES, dev);
}

// buffer must hold the size the file reports, or 65536 bytes when that is 0, since no length is
// passed in. The count read is not returned either: an early end of file gives 0 like a full read.
int sysfs_pci_device_linux_read_rom_at(const char *dir, struct pci_device *dev, void *buffer)
{
    char path[SYSFS_PATH_MAX];
    struct stat st;
    int err = 0;

    sysfs_device_path(path, dir, dev, "rom");
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (fstat(fd, &st) < 0) {
        err = errno;
        close(fd);
        return err;
    }
    size_t want = st.st_size ? (size_t)st.st_size : 65536;

    // Writing "1" enables the ROM for reading; "0" switches it off again.
    if (write(fd, "1", 1) < 0) { /* the read below shows whether it worked */ }
    // The write moved the file position, and the ROM has to be read from its start.
    lseek(fd, 0, SEEK_SET);

    size_t total = 0;
    char *dst = (char *)buffer;
    while (total < want) {
        ssize_t n = read(fd, dst + total, want - total);
        if (n == 0)
            break;
        if (n < 0) {
            err = errno;
            break;
        }
        total += (size_t)n;
    }
    lseek(fd, 0, SEEK_SET);
    if (write(fd, "0", 1) < 0) { /* nothing more to undo */ }
    close(fd);
    return err;
}

int sysfs_pci_device_linux_read_rom(struct pci_device *dev, void *buffer)
{
    return sysfs_pci_device_linux_read_rom_at(SYS_BUS_PCI_DEVICES, dev, buffer);
}

std::string sysfs_drm_entry(const std::string &device_dir, const char *prefix)
{
    DIR *d = opendir((device_dir + "/drm").c_str());
    if (!d)
        return "";
    const size_t len = strlen(prefix);
    std::string best;
    unsigned long best_number = 0;
    while (struct dirent *e = readdir(d)) {
        const char *digits = e->d_name + len;
        // Only digits may follow the prefix, so "card0" counts while "card" and "card0-DP-1" do
        // not.
        if (strncmp(e->d_name, prefix, len) != 0 || !*digits ||
            strspn(digits, "0123456789") != strlen(digits))
            continue;
        unsigned long number = strtoul(digits, NULL, 10);
        // Numbers are compared, not text, so card2 wins over card10. Emptiness of best marks the
        // first match, because 0 is itself a valid number.
        if (best.empty() || number < best_number) {
            best = e->d_name;
            best_number = number;
        }
    }
    closedir(d);
    return best;
}
