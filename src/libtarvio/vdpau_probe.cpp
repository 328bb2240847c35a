// SPDX-License-Identifier: MIT
#include "libtarvio/vdpau_probe.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <vdpau/vdpau_x11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "libtarvio/library_lock.h"
#include "libtarvio/tarvio_profiles.h"
#include "libtarvio/x_server_check.h"

std::string VdpauModuleRule::file() const
{
    return name.empty() ? "" : dir + "/libvdpau_" + name + ".so.1";
}

VdpauModuleRule vdpau_module_rule(bool secure, const char *driver, const char *driver_path,
                                  const char *moduledir)
{
    VdpauModuleRule r;
    r.dir = moduledir;
    // libvdpau reads both with secure_getenv in every version.
    r.variables_ignored = variables_ignored(secure, true, {driver, driver_path});
    driver = seen_by_library(secure, true, driver);
    driver_path = seen_by_library(secure, true, driver_path);
    if (driver && *driver && !strchr(driver, '/'))
        r.name = driver;
    if (driver_path && *driver_path)
        r.dir = driver_path;
    return r;
}

bool vdpau_module_present(const VdpauModuleRule &rule)
{
    if (!rule.name.empty())
        return access(rule.file().c_str(), F_OK) == 0;
    DIR *d = opendir(rule.dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "libvdpau_", 9) == 0 && strncmp(e->d_name, "libvdpau_trace", 14) != 0)
            any = true;
    closedir(d);
    return any;
}

namespace {

// What the server and the driver say, over Xlib: v comes in with lets_in
// set.
void ask_x(const char *display, bool decoders, VdpauProbe &v)
{
    Display *conn = XOpenDisplay(display);
    if (!conn)
        return;
    v.opened = true;
    VdpDevice device = 0;
    VdpGetProcAddress *get_proc = nullptr;
    v.create = vdp_device_create_x11(conn, DefaultScreen(conn), &device, &get_proc);
    if (v.create != VDP_STATUS_OK || !get_proc) {
        XCloseDisplay(conn);
        return;
    }
    VdpDecoderQueryCapabilities *query = nullptr;
    VdpDeviceDestroy *destroy = nullptr;
    if (get_proc(device, VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES, (void **)&query) != VDP_STATUS_OK)
        query = nullptr;
    v.queries = query != nullptr;
    if (get_proc(device, VDP_FUNC_ID_DEVICE_DESTROY, (void **)&destroy) != VDP_STATUS_OK)
        destroy = nullptr;
    // A driver entry point lies in the module; get_proc itself may be
    // libvdpau's own.
    Dl_info info;
    if (query && dladdr((void *)query, &info) && info.dli_fname) {
        const char *base = strrchr(info.dli_fname, '/');
        v.module = base ? base + 1 : info.dli_fname;
    }
    if (decoders) {
        VdpGetInformationString *information = nullptr;
        if (get_proc(device, VDP_FUNC_ID_GET_INFORMATION_STRING, (void **)&information) !=
            VDP_STATUS_OK)
            information = nullptr;
        const char *text = nullptr;
        if (information && information(&text) == VDP_STATUS_OK && text)
            v.info = text;
        for (size_t i = 0; query && i < tarvio_vdpau_profile_count; i++) {
            VdpBool supported = VDP_FALSE;
            uint32_t level = 0, macroblocks = 0, width = 0, height = 0;
            if (query(device, tarvio_vdpau_profiles[i].id, &supported, &level, &macroblocks,
                      &width, &height) == VDP_STATUS_OK &&
                supported)
                v.decodes.push_back({i, width, height});
        }
    }
    if (destroy)
        destroy(device);
    XCloseDisplay(conn);
}

// One question's state, shared by the caller and its worker. The caller
// frees it once the worker is done; a caller that gives up hands it over,
// and the worker frees it when it ends, late or never, touching nothing of
// the caller's. (No shared_ptr: its type information would be exported.)
struct Asking {
    std::string display;
    bool decoders = false;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;      // the worker has put its result here
    bool abandoned = false; // the caller returned without it
    VdpauProbe result;
};

// A worker given up on is still inside Xlib or the driver, waiting on a
// server that does not answer; while it is, a question fails at once rather
// than leave one more thread waiting there.
std::atomic<bool> worker_stuck{false};

void work(Asking *a)
{
    // Starts once the caller has lent it the library lock.
    { std::lock_guard<std::mutex> g(a->m); }
    VdpauProbe v;
    v.lets_in = true;
    ask_x(a->display.c_str(), a->decoders, v);
    bool abandoned;
    {
        std::lock_guard<std::mutex> g(a->m);
        a->result = std::move(v);
        a->done = true;
        abandoned = a->abandoned;
        a->cv.notify_one();
    }
    if (abandoned) {
        delete a;
        worker_stuck = false;
    }
}

// Keeps the code a worker runs mapped for as long as it runs: the object
// that holds it (this library, or the program itself) is never unloaded,
// whatever its host does after the question returns.
void pin_code()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&work), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

VdpauProbe vdpau_probe(const char *display, bool decoders)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(vdpau_x_answer_ms);
    VdpauProbe v;
    if (worker_stuck) {
        v.timed_out = true;
        return v;
    }
    v.lets_in = x_server_lets_in(display, vdpau_x_answer_ms);
    if (!v.lets_in)
        return v;
    std::unique_ptr<Asking> a(new Asking);
    a->display = display;
    a->decoders = decoders;
    // The worker takes no signal of the host's: they stay with the threads
    // the host made for them.
    sigset_t all, host_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &host_mask);
    std::unique_lock<std::mutex> lock(a->m);
    std::thread worker;
    try {
        worker = std::thread(work, a.get());
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &host_mask, nullptr);
    if (!worker.joinable())
        return v;
    // A driver that calls back into the library from the worker gets the
    // answer of a nested call, as it would on the caller's own thread.
    library_lock_lend(worker.get_id());
    const bool done = a->cv.wait_until(lock, deadline, [&] { return a->done; });
    library_lock_lend(std::thread::id());
    if (!done) {
        a->abandoned = true;
        worker_stuck = true;
        lock.unlock();
        a.release(); // the worker's now
        pin_code();
        worker.detach();
        v.timed_out = true;
        return v;
    }
    v = std::move(a->result);
    lock.unlock();
    worker.join();
    return v;
}
