// SPDX-License-Identifier: MIT
// The per-device interface: every display controller's decoding
// capabilities, from VA-API on its render node and from VDPAU on the X
// screen, and its encoding capabilities from VA-API, each asked once per
// device and kept for the life of the process.

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <va/va.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "libtarvio/library_lock.h"
#include "libtarvio/tarvio_devices.h"
#include "lspci/sysfs_pcidev.h"
#include "libtarvio/tarvio.h"
#include "tarvio_config.h"
#include "libtarvio/tarvio_profiles.h"
#include "vainfo/va_display.h"
#include "vainfo/va_walk.h"
#include "libtarvio/vdpau_probe.h"

namespace {

// What VA-API on a node answered one kind of question (decoding or
// encoding) with. The records' driver texts point into vendor.
template <typename R> struct NodeAnswer {
    bool asked = false;
    bool works = false;
    std::string vendor;
    std::vector<R> records;
};

struct Device {
    std::string pci;    // "0000:01:00.0"
    std::string driver; // the bound kernel driver, "" when none
    std::string node;   // "/dev/dri/renderD128", "" when the kernel shows none
    bool node_numbered = false; // node is a character device, number node_rdev
    dev_t node_rdev = 0;
    NodeAnswer<tarvio_decoder> va;
    NodeAnswer<tarvio_encoder> va_enc;
};

// One answer as a client gets it: the result code and the records.
template <typename R> struct Answer {
    int code = 0;
    std::vector<R> records;
};
template <typename R> using Answers = std::map<std::string, Answer<R>, std::less<>>;

// What the probes found. Written only under the library lock; never freed
// while the library is loaded, since answers point into it.
struct Found {
    // Set, with release order, once the scan is complete; from then on the
    // list and each device's pci, node and node number are never written,
    // so a question finds its device without the library lock.
    std::atomic<bool> scanned{false};
    std::vector<std::unique_ptr<Device>> devices;
    bool vdpau_asked = false;
    std::string vdpau_info;
    // The device the VDPAU results run on; -1 when it cannot be told.
    int vdpau_device = -1;
    std::vector<tarvio_decoder> vdpau;
};

Found found;

// Answers by device (its PCI address, "" for every device), however the
// question named it, so there are at most one more than there are devices.
// A question that names no device keeps nothing. Guarded by answers_mutex
// alone, so that a repeated question neither waits for a probe under way
// nor touches anything else. Decoding and encoding answers are kept apart.
std::mutex answers_mutex;
Answers<tarvio_decoder> decoder_answers;
Answers<tarvio_encoder> encoder_answers;

// A fork waits for the mutex, held only for a look-up or a copy, so that
// the child finds the answers whole and the mutex free.
void lock_answers() { answers_mutex.lock(); }
void unlock_answers() { answers_mutex.unlock(); }
[[maybe_unused]] const int fork_handlers = pthread_atfork(lock_answers, unlock_answers, unlock_answers);

const char empty[] = "";

/* ---- Devices ---- */

// Every display controller, in address order, from the scan the tool's
// table comes from, with the library's own options: no cap, the driver's
// whole name (it places VDPAU's answers), the render node; no ids and no
// card node, which no answer holds.
void read_devices(const std::vector<PciDeviceRecord> *given)
{
    PciScanOptions options;
    options.identity = false;
    options.card_nodes = false;
    for (const PciDeviceRecord &r : given ? *given : pci_scan(options)) {
        auto dev = std::make_unique<Device>();
        dev->pci = r.address;
        dev->driver = r.driver;
        dev->node = r.render_node;
        struct stat st;
        if (!dev->node.empty() && stat(dev->node.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            dev->node_numbered = true;
            dev->node_rdev = st.st_rdev;
        }
        found.devices.push_back(std::move(dev));
    }
}

void scan_devices(const std::vector<PciDeviceRecord> *given = nullptr)
{
    if (found.scanned.load(std::memory_order_relaxed))
        return;
    read_devices(given);
    found.scanned.store(true, std::memory_order_release);
}

/* ---- VA-API ---- */

void swallow(void *, const char *) {}

// The facts every record has.
tarvio_decoder &facts(tarvio_decoder &r) { return r; }
tarvio_decoder &facts(tarvio_encoder &r) { return r.base; }

// Which entry points make records of a kind, and as what: nonzero for one
// that does (for encoders, its enum tarvio_entrypoint).
int kind_of(const tarvio_decoder *, VAEntrypoint entrypoint) { return entrypoint == VAEntrypointVLD; }
int kind_of(const tarvio_encoder *, VAEntrypoint entrypoint)
{
    return tarvio_va_encode_entrypoint(entrypoint);
}

// Whether a record is of this profile and kind already: a driver that lists
// an entry point twice.
bool same(const tarvio_decoder &r, const tarvio_profile_info &info, int)
{
    return r.profile == info.name && r.codec == info.codec;
}
bool same(const tarvio_encoder &r, const tarvio_profile_info &info, int kind)
{
    return same(r.base, info, kind) && r.entrypoint == kind;
}

// The record of a decoding configuration; false for one the driver refuses.
bool read_record(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                 const tarvio_profile_info &info, int, const Device &dev, tarvio_decoder *r)
{
    VaSurfaceLimits limits;
    // A refused configuration decodes nothing; a configuration whose
    // limits cannot be read still decodes, with limits unknown.
    if (va_surface_limits(dpy, profile, entrypoint, &limits).stop == VaStop::config_refused)
        return false;
    unsigned width = 0, height = 0;
    limits.last(VASurfaceAttribMaxWidth, &width, true);
    limits.last(VASurfaceAttribMaxHeight, &height, true);
    int depth = info.bit_depth, chroma = info.chroma;
    VAConfigAttrib rt = {VAConfigAttribRTFormat, 0};
    if (vaGetConfigAttributes(dpy, profile, entrypoint, &rt, 1) == VA_STATUS_SUCCESS)
        tarvio_apply_rt_format(rt.value, &depth, &chroma);
    *r = {dev.pci.c_str(), dev.node.c_str(), empty, info.name,
          TARVIO_API_VAAPI, info.codec, depth, chroma, width, height};
    return true;
}

// The record of an encoding configuration: made, read and destroyed again;
// false for one the driver refuses, whatever it advertised.
bool read_record(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                 const tarvio_profile_info &info, int kind, const Device &dev, tarvio_encoder *r)
{
    enum { rt, rc, max_width, max_height, attribs };
    VAConfigAttrib a[attribs] = {{VAConfigAttribRTFormat, 0},
                                 {VAConfigAttribRateControl, 0},
                                 {VAConfigAttribMaxPictureWidth, 0},
                                 {VAConfigAttribMaxPictureHeight, 0}};
    unsigned width = 0, height = 0;
    const VaOutcome made = va_with_config(dpy, profile, entrypoint, [&](VAConfigID config) {
        if (vaGetConfigAttributes(dpy, profile, entrypoint, a, attribs) != VA_STATUS_SUCCESS)
            for (VAConfigAttrib &x : a)
                x.value = VA_ATTRIB_NOT_SUPPORTED;
        // Where the driver names no largest picture, its surfaces bound it.
        if (a[max_width].value == VA_ATTRIB_NOT_SUPPORTED ||
            a[max_height].value == VA_ATTRIB_NOT_SUPPORTED) {
            VaSurfaceLimits limits;
            va_config_size_limits(dpy, config, &limits);
            limits.last(VASurfaceAttribMaxWidth, &width, true);
            limits.last(VASurfaceAttribMaxHeight, &height, true);
        }
        return VaOutcome();
    });
    if (made.stop == VaStop::config_refused)
        return false;
    if (a[max_width].value != VA_ATTRIB_NOT_SUPPORTED)
        width = a[max_width].value;
    if (a[max_height].value != VA_ATTRIB_NOT_SUPPORTED)
        height = a[max_height].value;
    int depth = info.bit_depth, chroma = info.chroma;
    tarvio_apply_rt_format(a[rt].value, &depth, &chroma);
    r->base = {dev.pci.c_str(), dev.node.c_str(), empty, info.name,
               TARVIO_API_VAAPI, info.codec, depth, chroma, width, height};
    r->entrypoint = kind;
    r->rate_controls = tarvio_rate_controls_of(a[rc].value);
    return true;
}

// Each configuration of a profile of the list, of the entry points of the
// record kind R, becomes a record.
template <typename R> struct NodeProbe : VaVisitor {
    Device *dev;
    std::vector<R> records;
    std::string vendor;

    explicit NodeProbe(Device *d) : dev(d) {}

    void initialised(VADisplay dpy, int, int) override
    {
        const char *v = vaQueryVendorString(dpy);
        vendor = v ? v : "";
    }

    VaOutcome pair(VADisplay dpy, int, VAProfile profile, VAEntrypoint entrypoint) override
    {
        const int kind = kind_of(static_cast<const R *>(nullptr), entrypoint);
        if (!kind)
            return VaOutcome();
        const tarvio_profile_info *info = tarvio_va_profile(profile);
        if (!info)
            return VaOutcome();
        for (const R &r : records)
            if (same(r, *info, kind))
                return VaOutcome();
        R r;
        if (read_record(dpy, profile, entrypoint, *info, kind, *dev, &r))
            records.push_back(r);
        return VaOutcome();
    }
};

// Asks VA-API on the device's node for one kind of records, once.
template <typename R> void probe_va(Device *dev, NodeAnswer<R> *answer)
{
    if (answer->asked)
        return;
    answer->asked = true;
    if (dev->node.empty())
        return;
    int fd = -1;
    VADisplay dpy = va_open_drm_node(dev->node.c_str(), &fd);
    if (!dpy)
        return;
    // libva's own messages would go to the host's streams.
    vaSetErrorCallback(dpy, swallow, nullptr);
    vaSetInfoCallback(dpy, swallow, nullptr);
    NodeProbe<R> probe(dev);
    const VaOutcome outcome = va_walk_display(dpy, probe);
    close(fd);
    answer->works = outcome.went_on() || !probe.records.empty();
    answer->vendor = probe.vendor;
    answer->records = std::move(probe.records);
    for (R &r : answer->records)
        facts(r).driver = answer->vendor.c_str();
}

/* ---- VDPAU ---- */

// The device the VDPAU driver runs on: the one display controller, or the
// one whose kernel driver the VDPAU module (its file name) belongs to; -1
// when neither rule names exactly one.
int vdpau_device(const std::string &file)
{
    if (found.devices.size() == 1)
        return 0;
    if (strncmp(file.c_str(), "libvdpau_", 9) != 0)
        return -1;
    std::string module = file.substr(9);
    module = module.substr(0, module.find('.'));
    const char *const *drivers = tarvio_vdpau_module_kernel_drivers(module.c_str());
    if (!drivers)
        return -1;
    int match = -1;
    for (size_t i = 0; i < found.devices.size(); i++) {
        const std::string &kernel_driver = found.devices[i]->driver;
        for (const char *const *k = drivers; *k; k++)
            if (kernel_driver == *k) {
                if (match >= 0)
                    return -1;
                match = (int)i;
            }
    }
    return match;
}

void probe_vdpau()
{
    if (found.vdpau_asked)
        return;
    found.vdpau_asked = true;
    const char *x = getenv("DISPLAY");
    // Where libvdpau finds no driver module it says so on standard error,
    // which a guest must not cause.
    if (!x || !*x ||
        !vdpau_module_present(vdpau_module_rule(secure_execution(), getenv("VDPAU_DRIVER"),
                                                getenv("VDPAU_DRIVER_PATH"),
                                                TARVIO_VDPAU_MODULEDIR)))
        return;
    const std::string display = x;
    const VdpauProbe v = vdpau_probe(display.c_str(), true);
    if (v.create != VDP_STATUS_OK)
        return;
    found.vdpau_info = v.info;
    if (v.queries)
        found.vdpau_device = vdpau_device(v.module);
    for (const VdpauProbe::Profile &p : v.decodes) {
        const tarvio_profile_info &info = tarvio_vdpau_profiles[p.index].info;
        tarvio_decoder r = {empty, empty, empty, info.name, TARVIO_API_VDPAU, info.codec,
                            info.bit_depth, info.chroma, p.max_width, p.max_height};
        found.vdpau.push_back(r);
    }
    const Device *dev = found.vdpau_device >= 0 ? found.devices[found.vdpau_device].get() : nullptr;
    for (tarvio_decoder &r : found.vdpau) {
        r.driver = found.vdpau_info.c_str();
        if (dev) {
            r.pci_address = dev->pci.c_str();
            r.render_node = dev->node.c_str();
        }
    }
}

/* ---- Questions ---- */

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "DDDD:BB:DD.F", as the kernel names a PCI device.
bool is_pci_address(const char *s)
{
    static const char form[] = "xxxx:xx:xx.x";
    if (strlen(s) != sizeof form - 1)
        return false;
    for (size_t i = 0; i < sizeof form - 1; i++)
        if (form[i] == 'x' ? !is_hex(s[i]) : s[i] != form[i])
            return false;
    return s[11] >= '0' && s[11] <= '7';
}

// The key of the device a question names: its PCI address, "" for every
// device; -ENODEV when it names none. A node is known by its own path or,
// under any other name, by its device number. Reads only what the scan
// wrote, so it needs the scan done but not the library lock.
int device_key(const char *device, std::string *key)
{
    key->clear();
    if (!device)
        return 0;
    const Device *match = nullptr;
    if (device[0] != '/') {
        std::string want = device;
        for (char &c : want)
            c = (char)tolower((unsigned char)c);
        for (auto &d : found.devices)
            if (d->pci == want)
                match = d.get();
    } else {
        for (auto &d : found.devices)
            if (!d->node.empty() && d->node == device)
                match = d.get();
        struct stat st;
        if (!match && stat(device, &st) == 0 && S_ISCHR(st.st_mode))
            for (auto &d : found.devices)
                if (d->node_numbered && d->node_rdev == st.st_rdev)
                    match = d.get();
    }
    if (!match)
        return -ENODEV;
    *key = match->pci;
    return 0;
}

// The devices of a key (every device for "").
std::vector<Device *> devices_of(const std::string &key)
{
    std::vector<Device *> devs;
    for (auto &d : found.devices)
        if (key.empty() || d->pci == key)
            devs.push_back(d.get());
    return devs;
}

// The decoding answer about the device of a key (every device for "").
Answer<tarvio_decoder> build_answer(const std::string &key, tarvio_decoder *)
{
    Answer<tarvio_decoder> a;
    const std::vector<Device *> devs = devices_of(key);
    const bool one = !key.empty();
    for (Device *d : devs)
        probe_va(d, &d->va);
    probe_vdpau();
    const Device *vdpau_dev =
        found.vdpau_device >= 0 ? found.devices[found.vdpau_device].get() : nullptr;
    bool vdpau_here = false;
    for (Device *d : devs) {
        a.records.insert(a.records.end(), d->va.records.begin(), d->va.records.end());
        if (d == vdpau_dev) {
            a.records.insert(a.records.end(), found.vdpau.begin(), found.vdpau.end());
            vdpau_here = true;
        }
    }
    // Capabilities of a VDPAU driver whose device cannot be told belong to
    // the machine, not to any one device.
    if (!one && !vdpau_dev)
        a.records.insert(a.records.end(), found.vdpau.begin(), found.vdpau.end());
    if (one && !devs[0]->va.works && !vdpau_here)
        a.code = -EIO;
    return a;
}

// The encoding answer about the device of a key: VA-API's alone, since
// VDPAU does not encode.
Answer<tarvio_encoder> build_answer(const std::string &key, tarvio_encoder *)
{
    Answer<tarvio_encoder> a;
    const std::vector<Device *> devs = devices_of(key);
    for (Device *d : devs)
        probe_va(d, &d->va_enc);
    for (Device *d : devs)
        a.records.insert(a.records.end(), d->va_enc.records.begin(), d->va_enc.records.end());
    if (!key.empty() && !devs[0]->va_enc.works)
        a.code = -EIO;
    return a;
}

// A list is one block: its length, then its records. The client holds a
// pointer to the records; the length lets the _at functions refuse an index
// past the end.
template <typename R>
constexpr size_t list_head = (sizeof(size_t) + alignof(R) - 1) / alignof(R) * alignof(R);

template <typename R> size_t list_length(const R *list)
{
    size_t n;
    memcpy(&n, reinterpret_cast<const char *>(list) - list_head<R>, sizeof n);
    return n;
}

template <typename R> const R *record_at(const R *list, size_t index)
{
    return list && index < list_length(list) ? list + index : nullptr;
}

template <typename R> void free_list(R *list)
{
    if (list)
        free(reinterpret_cast<char *>(list) - list_head<R>);
}

// Hands out a copy of an answer.
template <typename R> int give(const Answer<R> &a, R **list, size_t *count)
{
    if (a.code != 0)
        return a.code;
    const size_t n = a.records.size();
    char *block = static_cast<char *>(malloc(list_head<R> + (n ? n : 1) * sizeof(R)));
    if (!block)
        return -ENOMEM;
    memcpy(block, &n, sizeof n);
    R *copy = reinterpret_cast<R *>(block + list_head<R>);
    if (n)
        memcpy(copy, a.records.data(), n * sizeof *copy);
    *list = copy;
    *count = n;
    return 0;
}

// The cached answer, handed out; 1 when there is none yet.
template <typename R>
int cached(const Answers<R> &answers, const std::string &key, R **list, size_t *count)
{
    std::lock_guard<std::mutex> g(answers_mutex);
    auto it = answers.find(key);
    return it == answers.end() ? 1 : give(it->second, list, count);
}

// A question of either kind: the device it names, its kept answer, or the
// drivers asked under the library lock.
template <typename R> int ask(const char *device, R **list, size_t *count, Answers<R> *answers)
{
    if (list)
        *list = nullptr;
    if (count)
        *count = 0;
    if (!list || !count)
        return -EINVAL;
    // A text as long as PATH_MAX or longer is no path the kernel would take.
    if (device && (device[0] == '/' ? strnlen(device, PATH_MAX) == PATH_MAX
                                    : !is_pci_address(device)))
        return -EINVAL;
    try {
        if (!found.scanned.load(std::memory_order_acquire)) {
            LibraryLock lock;
            if (!lock.owned())
                return -EBUSY;
            scan_devices();
        }
        std::string key;
        int code = device_key(device, &key);
        if (code != 0)
            return code;
        code = cached(*answers, key, list, count);
        if (code <= 0)
            return code;
        LibraryLock lock;
        // A driver asking from inside a probe of this library: the answer
        // is being made on this very thread.
        if (!lock.owned())
            return -EBUSY;
        code = cached(*answers, key, list, count);
        if (code <= 0)
            return code;
        Answer<R> a = build_answer(key, static_cast<R *>(nullptr));
        std::lock_guard<std::mutex> g(answers_mutex);
        auto it = answers->emplace(key, std::move(a)).first;
        return give(it->second, list, count);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

} // namespace

void tarvio_devices_from_scan(const std::vector<PciDeviceRecord> &records)
{
    try {
        LibraryLock lock;
        if (lock.owned())
            scan_devices(&records);
    } catch (...) {
        // Out of memory: the first question scans for itself.
    }
}

TARVIO_EXPORT int tarvio_decoders(const char *device, tarvio_decoder **list, size_t *count)
{
    return ask(device, list, count, &decoder_answers);
}

TARVIO_EXPORT void tarvio_decoders_free(tarvio_decoder *list) { free_list(list); }

TARVIO_EXPORT const tarvio_decoder *tarvio_decoder_at(const tarvio_decoder *list, size_t index)
{
    return record_at(list, index);
}

TARVIO_EXPORT const char *tarvio_decoder_pci_address(const tarvio_decoder *d)
{
    return d ? d->pci_address : empty;
}

TARVIO_EXPORT const char *tarvio_decoder_render_node(const tarvio_decoder *d)
{
    return d ? d->render_node : empty;
}

TARVIO_EXPORT const char *tarvio_decoder_driver(const tarvio_decoder *d)
{
    return d ? d->driver : empty;
}

TARVIO_EXPORT const char *tarvio_decoder_profile(const tarvio_decoder *d)
{
    return d ? d->profile : empty;
}

TARVIO_EXPORT int tarvio_decoder_api(const tarvio_decoder *d) { return d ? d->api : 0; }
TARVIO_EXPORT int tarvio_decoder_codec(const tarvio_decoder *d) { return d ? d->codec : 0; }
TARVIO_EXPORT int tarvio_decoder_bit_depth(const tarvio_decoder *d) { return d ? d->bit_depth : 0; }
TARVIO_EXPORT int tarvio_decoder_chroma(const tarvio_decoder *d) { return d ? d->chroma : 0; }

TARVIO_EXPORT unsigned tarvio_decoder_max_width(const tarvio_decoder *d)
{
    return d ? d->max_width : 0;
}

TARVIO_EXPORT unsigned tarvio_decoder_max_height(const tarvio_decoder *d)
{
    return d ? d->max_height : 0;
}

/* ---- Encoders ---- */

// The facts an encoder shares with a decoder are read by the decoder's
// accessors, which answer for a NULL record as these must.
namespace {
const tarvio_decoder *base_of(const tarvio_encoder *e) { return e ? &e->base : nullptr; }
} // namespace

TARVIO_EXPORT int tarvio_encoders(const char *device, tarvio_encoder **list, size_t *count)
{
    return ask(device, list, count, &encoder_answers);
}

TARVIO_EXPORT void tarvio_encoders_free(tarvio_encoder *list) { free_list(list); }

TARVIO_EXPORT const tarvio_encoder *tarvio_encoder_at(const tarvio_encoder *list, size_t index)
{
    return record_at(list, index);
}

TARVIO_EXPORT const char *tarvio_encoder_pci_address(const tarvio_encoder *e)
{
    return tarvio_decoder_pci_address(base_of(e));
}

TARVIO_EXPORT const char *tarvio_encoder_render_node(const tarvio_encoder *e)
{
    return tarvio_decoder_render_node(base_of(e));
}

TARVIO_EXPORT const char *tarvio_encoder_driver(const tarvio_encoder *e)
{
    return tarvio_decoder_driver(base_of(e));
}

TARVIO_EXPORT const char *tarvio_encoder_profile(const tarvio_encoder *e)
{
    return tarvio_decoder_profile(base_of(e));
}

TARVIO_EXPORT int tarvio_encoder_api(const tarvio_encoder *e) { return tarvio_decoder_api(base_of(e)); }
TARVIO_EXPORT int tarvio_encoder_codec(const tarvio_encoder *e) { return tarvio_decoder_codec(base_of(e)); }

TARVIO_EXPORT int tarvio_encoder_bit_depth(const tarvio_encoder *e)
{
    return tarvio_decoder_bit_depth(base_of(e));
}

TARVIO_EXPORT int tarvio_encoder_chroma(const tarvio_encoder *e)
{
    return tarvio_decoder_chroma(base_of(e));
}

TARVIO_EXPORT unsigned tarvio_encoder_max_width(const tarvio_encoder *e)
{
    return tarvio_decoder_max_width(base_of(e));
}

TARVIO_EXPORT unsigned tarvio_encoder_max_height(const tarvio_encoder *e)
{
    return tarvio_decoder_max_height(base_of(e));
}

TARVIO_EXPORT int tarvio_encoder_entrypoint(const tarvio_encoder *e)
{
    return e ? e->entrypoint : 0;
}

TARVIO_EXPORT unsigned tarvio_encoder_rate_controls(const tarvio_encoder *e)
{
    return e ? e->rate_controls : 0;
}
