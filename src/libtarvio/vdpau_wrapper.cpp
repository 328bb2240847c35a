// SPDX-License-Identifier: MIT
// The decoder library: which GPU this is and which interface to ask, the
// VDPAU and VA-API decoder probes that fill the capability cache once per
// process, and the query that answers from it.

#include "libtarvio/vdpau_wrapper.h"

#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libtarvio/csv_parse.h"
#include "libtarvio/library_lock.h"
#include "regular_file.h"
#include "lspci/sysfs_pcidev.h"
#include "vainfo/va_walk.h"
#include "vdpauinfo/vdpauinfo.h"
#include "util/text.h"

static_assert(sizeof(VdpBool) == 4 && sizeof(VDP_Decoder_e) == 4 && sizeof(decoder_profile) == 4,
              "the record's fields are 32-bit");
static_assert(offsetof(VDP_Decoder_t, ret_info) == 24 && sizeof(VDP_Decoder_t) == 24 + 512,
              "ret_info follows six 32-bit fields");

bool try_dec_vdpau = false;
bool try_dec_vaapi = false;

char namec[4] = ": ";
char tmpc[2] = ",";

VDP_Decoder_t decoder_infoMem[TARVIO_INFOMEM_ENTRIES];

VDPDeviceImpl tmpv;
VDPDeviceImpl *device = &tmpv;
Display *display = NULL;

static uint32_t magic_number_have_decoderprobe = 0;

/* ---- GPU identification ---- */

char *strlowr(char *str)
{
    for (char *p = str; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    return str;
}

// Echoes the product name in pieces of at most 79 characters (one line, or
// what of it fits), with what a terminal would act on replaced but the line
// ends, and looks for the HiSilicon marker until it is found. Reading stops
// after `limit` bytes.
static bool echo_and_find_marker(FILE *fp, size_t limit)
{
    char buf[80];
    bool found = false;
    size_t taken = 0;
    while (taken < limit && fgets(buf, sizeof buf, fp)) {
        taken += strlen(buf);
        printf("%s", terminal_text(buf, "\n").c_str());
        if (!found && strstr(buf, "KLVV"))
            found = true;
    }
    return found;
}

int is_hisi_GPU(void)
{
    // The kernel shows every user the firmware's product name here, while
    // dmidecode needs root to read the firmware tables. A sysfs attribute
    // holds at most one page.
    int fd = open_regular_file("/sys/class/dmi/id/product_name");
    if (fd >= 0) {
        FILE *fp = fdopen(fd, "r");
        if (!fp) {
            close(fd);
            return -1;
        }
        bool found = echo_and_find_marker(fp, 4096);
        fclose(fp);
        return found ? (int)TARVIO_HISI_CODE : 0;
    }
    // Kernels without firmware tables in sysfs leave only the command.
    if (errno != ENOENT)
        return -1;
    FILE *fp = popen("dmidecode -s system-product-name", "re");
    if (!fp)
        return -1;
    bool found = echo_and_find_marker(fp, SIZE_MAX);
    pclose(fp);
    return found ? (int)TARVIO_HISI_CODE : 0;
}

// Sets the flags from a database text (lower-cased in place) and prints it,
// with what a terminal would act on replaced but its line end.
static void apply_codec_text(const char *key, char *text)
{
    strlowr(text);
    if (strstr(text, "vaapi"))
        try_dec_vaapi = true;
    if (strstr(text, "vdpau"))
        try_dec_vdpau = true;
    printf("vid:pid %s, csv_search : %s\n", key, terminal_text(text, "\n").c_str());
}

// The interfaces a vendor's drivers offer when the database names none.
static void choose_by_vendor(unsigned int vendor)
{
    switch (vendor) {
    case 0x1002: // AMD/ATI
        try_dec_vaapi = true;
        try_dec_vdpau = true;
        break;
    case 0x10de: // NVIDIA
        try_dec_vdpau = true;
        break;
    case 0x0731: // JM
    case 0x8086: // Intel
    case 0x1ec8:
        try_dec_vaapi = true;
        break;
    case 0x1d17: // Zhaoxin
        try_dec_vdpau = true;
        break;
    default:
        break;
    }
}

unsigned int iter_gpu(void)
{
    unsigned int vendor = 0;
    char key[32];

    sysfs_populate_entries();
    int8_t count = 0;
    for (int8_t i = 0; i < (count = sysfs_readMediaDevice_number()); i++) {
        pci_dev_driver dev = sysfs_read_MediaDevInfo(i);
        vendor = dev.base.vendor_id;
        if (dev.driverName_lenth < 2) {
            printf("miss  kernel driver name  \n");
            continue;
        }

        snprintf(key, sizeof key, "%04x:%04x", dev.base.vendor_id, dev.base.device_id);
        char *text = csv_search(key);
        if (!text) {
            snprintf(key, sizeof key, "%04x:ffff", dev.base.vendor_id);
            text = csv_search(key);
        }
        if (text) {
            apply_codec_text(key, text);
            free(text);
        }

        if (try_dec_vaapi || try_dec_vdpau)
            return vendor;
        choose_by_vendor(vendor);
    }

    if ((try_dec_vaapi || try_dec_vdpau) && count != 0)
        return vendor;
    if (is_hisi_GPU() == (int)TARVIO_HISI_CODE)
        return TARVIO_HISI_CODE;
    return vendor;
}

/* ---- VDPAU device and decoder probe ---- */

namespace {
struct EntryPoint {
    VdpFuncId id;
    size_t offset;
};

#define VDP_DEVICE_ENTRY_ROW(name, id) {(VdpFuncId)(id), offsetof(VDPDeviceImpl, name)},
const EntryPoint entry_points[] = {VDP_DEVICE_ENTRY_POINTS(VDP_DEVICE_ENTRY_ROW)};
#undef VDP_DEVICE_ENTRY_ROW
} // namespace

static_assert(sizeof entry_points / sizeof entry_points[0] == 61, "61 entry points");

bool vdpauinfo_init(VDPDeviceImpl *hwctx)
{
    display = XOpenDisplay(XDisplayName(NULL));
    if (!display)
        return false;

    VdpStatus st = vdp_device_create_x11(display, DefaultScreen(display), &hwctx->device,
                                         &hwctx->get_proc_address);
    if (st != VDP_STATUS_OK) {
        XCloseDisplay(display);
        display = NULL;
        return false;
    }

    bool have_destroy = false;
    for (const EntryPoint &e : entry_points) {
        void **field = (void **)((char *)hwctx + e.offset);
        st = hwctx->get_proc_address(hwctx->device, e.id, field);
        if (st != VDP_STATUS_OK) {
            // The device must not outlive a failed initialisation. A stale
            // DeviceDestroy from an earlier device is never trusted; when
            // this run has not reached it yet, it is fetched just for the
            // clean-up, leaving the table's fields as they are.
            VdpDeviceDestroy *destroy = have_destroy ? hwctx->DeviceDestroy : NULL;
            if (!destroy && hwctx->get_proc_address(hwctx->device, VDP_FUNC_ID_DEVICE_DESTROY,
                                                    (void **)&destroy) != VDP_STATUS_OK)
                destroy = NULL;
            if (destroy)
                destroy(hwctx->device);
            XCloseDisplay(display);
            display = NULL;
            return false;
        }
        if (e.id == VDP_FUNC_ID_DEVICE_DESTROY)
            have_destroy = true;
    }
    return true;
}

void vdpInfo_Decoder(VDP_Decoder_t *v_queryinfo)
{
    v_queryinfo->is_supported = 0;
    v_queryinfo->max_width = 0;
    v_queryinfo->max_height = 0;
    memset(v_queryinfo->ret_info, 0, sizeof v_queryinfo->ret_info);

    unsigned int k = (unsigned int)v_queryinfo->func;
    if (k >= sizeof decoder_2profiles / sizeof decoder_2profiles[0])
        return;

    VdpBool is_supported = 0;
    uint32_t max_level = 0, max_macroblocks = 0, max_width = 0, max_height = 0;
    VdpStatus st = device->DecoderQueryCapabilities(device->device, decoder_2profiles[k].id,
                                                    &is_supported, &max_level, &max_macroblocks,
                                                    &max_width, &max_height);
    if (st != VDP_STATUS_OK || !is_supported)
        return;

    snprintf(v_queryinfo->ret_info, sizeof v_queryinfo->ret_info, "%s", decoder_2profiles[k].name);
    v_queryinfo->is_supported = is_supported;
    v_queryinfo->max_width = max_width;
    v_queryinfo->max_height = max_height;
    v_queryinfo->max_level = max_level;
    v_queryinfo->max_macroblocks = max_macroblocks;
}

int VDP_create_decodeInfo_Mem(void)
{
    if (!vdpauinfo_init(device))
        return -1;
    for (int i = 0; i <= decoder_profiles_HEVC_MAIN_444; i++) {
        VDP_Decoder_t *e = &decoder_infoMem[i];
        e->func = (VDP_Decoder_e)i;
        e->is_supported = 0;
        e->max_width = 0;
        e->max_height = 0;
        vdpInfo_Decoder(e);
    }
    device->DeviceDestroy(device->device);
    XCloseDisplay(display);
    display = NULL;
    return 0;
}

/* ---- VA-API decoder probe ---- */

namespace {

// Each listed profile writes its sub-profile's name into the cache entry;
// each decodable configuration marks the entry supported with its limits.
struct Probe : VaVisitor {
    VDP_Decoder_e id = _decoder_maxnull;
    VDP_Decoder_t *entry = nullptr;

    // A host goes on without an answer where the tool would end.
    Probe() { guest = true; }

    void profile(VAProfile profile) override
    {
        id = va_to_VDP_Profile(profile);
        entry = &decoder_infoMem[id];
        memset(entry->ret_info, 0, sizeof entry->ret_info);
        snprintf(entry->ret_info, sizeof entry->ret_info, "%s", decoder_2profiles[id].name);
    }

    VaOutcome pair(VADisplay va_dpy, int, VAProfile profile, VAEntrypoint) override
    {
        VaSurfaceLimits limits;
        const VaOutcome o = va_surface_limits(va_dpy, profile, VAEntrypointVLD, &limits, true);
        if (!o.went_on())
            return o;
        // A limit the driver does not give leaves the entry's as it was.
        limits.last(VASurfaceAttribMaxWidth, &entry->max_width);
        limits.last(VASurfaceAttribMaxHeight, &entry->max_height);
        entry->func = id;
        entry->is_supported = 1;
        return o;
    }

    void ended(const VaOutcome &outcome) override { va_say_outcome(outcome); }
};

} // namespace

int VAAPI_create_decodeInfo_Mem(void)
{
    Probe probe;
    return va_exit_status(va_walk(probe));
}

/* ---- The query ---- */

TARVIO_EXPORT unsigned int vdp_Iter_decoderInfo(decoder_profile index, VDP_Decoder_t *result)
{
    memset(result, 0, sizeof *result);
    LibraryLock lock;
    if (!lock.owned())
        return 0;
    // Only the ten families have a text to match; anything else would read
    // past dec_str.
    if ((unsigned int)index > (unsigned int)_MAXNULL)
        return 0;

    unsigned int code = iter_gpu();
    if (code == 0)
        return 0;
    if (code == TARVIO_ZHAOXIN_CODE) {
        printf("Zhaoxin GPU  support forever \n");
        result->max_width = 4096;
        result->max_height = 4096;
        return TARVIO_ZHAOXIN_CODE;
    }
    if (code == TARVIO_HISI_CODE) {
        printf("HISI_DRM_GPU  support forever \n");
        result->max_width = 8192;
        result->max_height = 8192;
        return TARVIO_HISI_CODE;
    }
    if (!try_dec_vdpau && !try_dec_vaapi)
        return 0;

    if (magic_number_have_decoderprobe != TARVIO_PROBE_MARKER) {
        if (try_dec_vaapi)
            VAAPI_create_decodeInfo_Mem();
        if (try_dec_vdpau)
            VDP_create_decodeInfo_Mem();
        magic_number_have_decoderprobe = TARVIO_PROBE_MARKER;
        printf("MAGIC_DECODER_PROBE \n");
    }

    char list[512];
    snprintf(list, sizeof list, "%s", namec);
    const char *family = dec_str[index];
    unsigned int count = 0;
    for (int k = 0; k <= decoder_profiles_HEVC_MAIN_444; k++) {
        if (strcmp(decoder_2profiles[k].abbr, family) != 0 || !decoder_infoMem[k].is_supported)
            continue;
        *result = decoder_infoMem[k];
        size_t len = strlen(list);
        snprintf(list + len, sizeof list - len, "%s%s", decoder_infoMem[k].ret_info, tmpc);
        count++;
    }
    if (count != 0)
        memcpy(result->ret_info, list, sizeof list);
    return count;
}
