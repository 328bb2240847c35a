// SPDX-License-Identifier: MIT
#include "gpu_sysfs/drm_clients.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "util/decimal.h"
#include "util/io.h"

namespace {

// Works out GPU use per device and process from the descriptor files under a proc directory.
// drm_read walks the processes, has drm_parse_fdinfo turn each DRM descriptor's text into
// counters, and returns a reading sorted by device, client id and pid. drm_usage takes two such
// readings and turns the differences of the engine counters into shares, while memory comes from
// the later reading alone. It finds earlier clients by binary search and groups devices by
// comparing neighbours, so both readings must keep the order drm_read gives them.
bool starts(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// Returns a view into the caller's text, so that text must outlive the result. A carriage return
// is dropped at the end only.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A number followed by nothing but, optionally, one of the units given with
// its factor.
std::optional<uint64_t> number_in(std::string_view value,
                                  std::initializer_list<std::pair<std::string_view, uint64_t>> units)
{
    size_t used = 0;
    std::optional<uint64_t> v = parse_decimal(value, &used);
    if (!v)
        return std::nullopt;
    // Trimming lets "12 KiB" and "12KiB" read alike.
    const std::string_view unit = trim(value.substr(used));
    if (unit.empty())
        return v;
    for (const auto &u : units)
        if (unit == u.first) {
            // Dividing first finds an overflow before it happens: with the GiB factor of 2^30 the
            // largest count accepted is 2^34 - 1. Factors must not be zero.
            if (*v > UINT64_MAX / u.second)
                return std::nullopt;
            return *v * u.second;
        }
    return std::nullopt;
}

// "12 KiB" gives 12288 and a bare "12" gives 12 bytes; an unlisted unit gives nothing.
std::optional<uint64_t> size_in(std::string_view value)
{
    return number_in(value, {{"B", 1}, {"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30}});
}

// Finds the item or appends an empty one. The reference lasts only until the list next grows, so
// use it before calling this again on the same list.
template <typename T> T &named(std::vector<T> &list, std::string_view name)
{
    for (T &item : list)
        if (item.name == name)
            return item;
    list.emplace_back();
    list.back().name = std::string(name);
    return list.back();
}

// Adds b to a, where either may be missing.
void add_to(std::optional<uint64_t> &a, const std::optional<uint64_t> &b)
{
    // With b missing, a stays as it is, so a figure that nobody reported remains absent and does
    // not turn into 0.
    if (b)
        a = a.value_or(0) + *b;
}

void add_region(std::vector<DrmRegion> &list, const DrmRegion &r)
{
    DrmRegion &to = named(list, r.name);
    add_to(to.total, r.total);
    add_to(to.shared, r.shared);
    add_to(to.resident, r.resident);
    add_to(to.purgeable, r.purgeable);
    add_to(to.active, r.active);
}

// /proc's files of a process and of its descriptors are a few kilobytes.
const size_t proc_file_max = 1u << 20;

std::optional<std::string> read_small_file(int dir, const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting on something like a fifo. Only a failed open gives
    // nullopt; the result of the read is not looked at.
    int fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    read_all(fd, &text, proc_file_max);
    close(fd);
    return text;
}

// The command name and real user id of the process; false when it ended.
bool read_process(int root, const char *pid_name, DrmProcessInfo *p)
{
    std::optional<std::string> comm = read_small_file(root, std::string(pid_name) + "/comm");
    if (!comm)
        return false;
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    p->comm = *comm;
    // From here on a failure no longer counts as an ended process: the entry is kept with its
    // name, and the uid stays unset.
    std::optional<std::string> status = read_small_file(root, std::string(pid_name) + "/status");
    if (!status)
        return true;
    // The leading newline ties the match to the start of a line; the 5 added below is the length
    // of "\nUid:".
    const size_t at = status->find("\nUid:");
    if (at == std::string::npos)
        return true;
    std::string_view uid = trim(std::string_view(*status).substr(at + 5));
    size_t used = 0;
    // The line lists several ids, the real one first, so only the leading number is taken.
    std::optional<uint64_t> v = parse_decimal(uid, &used);
    if (v && *v <= UINT32_MAX)
        p->uid = (uint32_t)*v;
    return true;
}

// Tells a lack of permission from other errors, which drm_read takes as something that has gone
// away.
bool refused(int err)
{
    return err == EACCES || err == EPERM;
}

std::optional<pid_t> pid_of(const char *name)
{
    const std::string_view s(name);
    size_t used = 0;
    std::optional<uint64_t> v = parse_decimal(s, &used);
    // The whole name must be a number, which turns away entries such as "self" and "meminfo"; the
    // upper limit keeps the cast to pid_t in range.
    if (!v || used != s.size() || *v == 0 || *v > INT32_MAX)
        return std::nullopt;
    return (pid_t)*v;
}

// Device first keeps each device's clients together, and pid last puts the lowest holder first
// among entries for the same client.
bool client_less(const DrmClientCount &a, const DrmClientCount &b)
{
    return std::tie(a.pdev, a.id, a.pid) < std::tie(b.pdev, b.id, b.pid);
}

// Accepts a null client, which is what drm_usage passes when the earlier reading lacks it.
const DrmEngineCount *engine_of(const DrmClientCount *c, const std::string &name)
{
    if (c)
        for (const DrmEngineCount &e : c->engines)
            if (e.name == name)
                return &e;
    return nullptr;
}

// Share of the window in percent, divided by capacity and capped at 100. Time in ns is preferred;
// cycle counts serve only where it is absent.
std::optional<double> engine_share(const DrmEngineCount &now, const DrmEngineCount *then,
                                   uint64_t window_us)
{
    const double capacity = now.capacity ? now.capacity : 1;
    if (now.ns) {
        if (window_us == 0)
            return std::nullopt;
        // Without an earlier count the base is 0, so all the time of a client that appeared in
        // between falls into the window. For example, 250000000 ns more over 500000 us is 50
        // percent, or 25 with a capacity of 2.
        const uint64_t base = then && then->ns ? *then->ns : 0;
        // A counter that went backwards gives 0; the unsigned subtraction would otherwise wrap to
        // a huge number.
        const double busy = *now.ns > base ? (double)(*now.ns - base) : 0.0;
        return std::min(100.0, 100.0 * busy / ((double)window_us * 1000.0) / capacity);
    }
    // Cycles need both readings, and a total that has advanced, because it is the divisor. For
    // example, 300 more cycles against 1200 more in total is 25 percent.
    if (!now.cycles || !now.total_cycles || !then || !then->cycles || !then->total_cycles ||
        *now.total_cycles <= *then->total_cycles)
        return std::nullopt;
    const double busy = *now.cycles > *then->cycles ? (double)(*now.cycles - *then->cycles) : 0.0;
    return std::min(100.0,
                    100.0 * busy / (double)(*now.total_cycles - *then->total_cycles) / capacity);
}

void add_engine(std::vector<DrmEngineUse> &list, const DrmEngineUse &e)
{
    for (DrmEngineUse &to : list)
        if (to.name == e.name) {
            to.capacity = std::max(to.capacity, e.capacity);
            // Shares add up to at most 100, so 70 and 50 give 100. An unknown share changes
            // nothing, and the sum stays unknown until one is known.
            if (e.busy_percent)
                to.busy_percent = std::min(100.0, to.busy_percent.value_or(0) + *e.busy_percent);
            return;
        }
    list.push_back(e);
}

// The stem of an engine name: without a trailing instance number ("dec_1",
// "jpeg2").
std::string_view stem(std::string_view name)
{
    // Digits go before the underscore: "dec_1" becomes "dec_" and then "dec".
    while (!name.empty() && name.back() >= '0' && name.back() <= '9')
        name.remove_suffix(1);
    if (!name.empty() && name.back() == '_')
        name.remove_suffix(1);
    return name;
}

} // namespace

bool drm_engine_decodes(const std::string &driver, const std::string &engine)
{
    // For these two drivers the full name must match, so "video-enhance" on i915 does not count as
    // decoding; other drivers are judged by the stem.
    if (driver == "i915")
        return engine == "video";
    if (driver == "xe")
        return engine == "vcs";
    const std::string_view s = stem(engine);
    return s == "dec" || s == "vdec" || s == "nvdec" || s == "jpeg" || s == "nvjpg";
}

bool drm_parse_fdinfo(std::string_view text, DrmClientCount *c)
{
    *c = DrmClientCount();
    bool have_pdev = false, have_id = false;
    // Held back until the whole text is read, because a resident figure for the same region may
    // come later. The names are views into the caller's text.
    std::vector<std::pair<std::string_view, uint64_t>> legacy; // drm-memory-REGION
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline uses up all that remains, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The first colon ends the key, so a value such as "0000:03:00.0" stays whole.
        const size_t colon = line.find(':');
        if (!starts(line, "drm-") || colon == std::string_view::npos)
            continue;
        // Cannot underflow: the four characters of "drm-" hold no colon, so colon is at least 4.
        const std::string_view key = line.substr(4, colon - 4);
        const std::string_view value = trim(line.substr(colon + 1));
        std::string_view name;
        // On a match it also sets name to the rest of the key, which the branches below use. A key
        // with nothing after the prefix is refused.
        auto is = [&](std::string_view prefix) {
            if (!starts(key, prefix) || key.size() == prefix.size())
                return false;
            name = key.substr(prefix.size());
            return true;
        };
        // The order of the tests matters: "engine-capacity-" must precede "engine-", and
        // "total-cycles-" must precede the "total-" of the last branch, or the longer keys would
        // be read as odd engine or region names.
        if (key == "driver") {
            c->driver = std::string(value);
        } else if (key == "pdev") {
            c->pdev = std::string(value);
            have_pdev = !value.empty();
        } else if (key == "client-id") {
            size_t used = 0;
            std::optional<uint64_t> id = parse_decimal(value, &used);
            if (id && used == value.size()) {
                c->id = *id;
                have_id = true;
            }
        } else if (is("engine-capacity-")) {
            std::optional<uint64_t> n = number_in(value, {});
            // A capacity outside 1 to 1024 is ignored, and the engine keeps the value it had.
            if (n && *n > 0 && *n <= 1024)
                named(c->engines, name).capacity = (unsigned)*n;
        } else if (is("engine-")) {
            if (std::optional<uint64_t> ns = number_in(value, {{"ns", 1}}))
                add_to(named(c->engines, name).ns, ns);
        } else if (is("total-cycles-")) {
            // A repeated total replaces the earlier one, whereas repeated cycles and ns are added
            // up.
            if (std::optional<uint64_t> n = number_in(value, {}))
                named(c->engines, name).total_cycles = n;
        } else if (is("cycles-")) {
            if (std::optional<uint64_t> n = number_in(value, {}))
                add_to(named(c->engines, name).cycles, n);
        } else if (is("memory-")) {
            if (std::optional<uint64_t> n = size_in(value))
                legacy.emplace_back(name, *n);
        } else {
            static const struct {
                std::string_view prefix;
                std::optional<uint64_t> DrmRegion::*field;
            } kinds[] = {{"total-", &DrmRegion::total},
                         {"shared-", &DrmRegion::shared},
                         {"resident-", &DrmRegion::resident},
                         {"purgeable-", &DrmRegion::purgeable},
                         {"active-", &DrmRegion::active}};
            for (const auto &k : kinds)
                if (is(k.prefix)) {
                    if (std::optional<uint64_t> n = size_in(value))
                        named(c->memory, name).*k.field = n;
                    break;
                }
        }
    }
    // The older key stands for what is resident, where the newer is absent.
    for (const auto &l : legacy) {
        DrmRegion &r = named(c->memory, l.first);
        if (!r.resident)
            r.resident = l.second;
    }
    return !c->driver.empty() && have_pdev && have_id;
}

DrmReading drm_read(const char *proc_root, uint64_t (*now_us)())
{
    DrmReading r;
    // Taken before the scan, so the window between two readings runs from start to start.
    r.at_us = now_us();
    DIR *procs = opendir(proc_root);
    if (!procs)
        return r;
    // Belongs to procs and is closed with it, so it must not be closed separately. The openat and
    // read_process calls below need it open.
    const int root = dirfd(procs);
    std::vector<DrmClientCount> found;
    std::string text; // its room serves every descriptor's file in turn
    std::string path; // the same: a name of any length, never cut short
    while (const struct dirent *e = readdir(procs)) {
        const std::optional<pid_t> pid = pid_of(e->d_name);
        if (!pid)
            continue;
        path.assign(e->d_name).append("/fdinfo");
        const int info = openat(root, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (info < 0) {
            // Any other failure is a process that ended.
            if (refused(errno))
                r.unreadable++;
            continue;
        }
        // On success the stream owns info and closedir closes it; on failure it is still ours to
        // close.
        DIR *fds = fdopendir(info);
        if (!fds) {
            close(info);
            continue;
        }
        // Marks where this process's clients begin, so they can be cut off again if it ends before
        // its name is read.
        const size_t first = found.size();
        // Collected per process, so one with many refused descriptors is counted once.
        bool unreadable = false;
        while (const struct dirent *f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            const int fd = openat(info, f->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                unreadable = unreadable || refused(errno);
                continue;
            }
            read_all(fd, &text, proc_file_max);
            close(fd);
            // Most descriptors are no DRM file: only those are parsed.
            if (text.find("drm-driver:") == std::string_view::npos)
                continue;
            DrmClientCount c;
            if (drm_parse_fdinfo(text, &c)) {
                c.pid = *pid;
                found.push_back(std::move(c));
            }
        }
        closedir(fds);
        if (unreadable)
            r.unreadable++;
        if (found.size() == first)
            continue;
        DrmProcessInfo p;
        p.pid = *pid;
        if (read_process(root, e->d_name, &p))
            r.processes.push_back(std::move(p));
        else
            found.resize(first);
    }
    closedir(procs);

    // A client is counted once, for the lowest pid that holds it.
    std::sort(found.begin(), found.end(), client_less);
    // Sorting has put duplicates side by side, so a comparison with the last client kept is
    // enough.
    for (DrmClientCount &c : found)
        if (r.clients.empty() || r.clients.back().pdev != c.pdev || r.clients.back().id != c.id)
            r.clients.push_back(std::move(c));
    std::sort(r.processes.begin(), r.processes.end(),
              [](const DrmProcessInfo &a, const DrmProcessInfo &b) { return a.pid < b.pid; });
    // Dropping duplicates can leave a process without a client of its own; such processes are
    // removed here. The pids need a sort of their own, as clients are ordered by device first.
    std::vector<pid_t> kept;
    for (const DrmClientCount &c : r.clients)
        kept.push_back(c.pid);
    std::sort(kept.begin(), kept.end());
    std::vector<DrmProcessInfo> holders;
    for (DrmProcessInfo &p : r.processes)
        if (std::binary_search(kept.begin(), kept.end(), p.pid))
            holders.push_back(std::move(p));
    r.processes = std::move(holders);
    return r;
}

// Null when no client used the device. The pointer is good only while devices stays unchanged.
const DrmDeviceUse *DrmUsage::device(const std::string &pdev) const
{
    for (const DrmDeviceUse &d : devices)
        if (d.pdev == pdev)
            return &d;
    return nullptr;
}

DrmUsage drm_usage(const DrmReading &before, const DrmReading &after)
{
    DrmUsage u;
    u.unreadable_processes = after.unreadable;
    // If the clock did not advance the window is 0, and shares based on ns are then left out.
    const uint64_t window_us = after.at_us > before.at_us ? after.at_us - before.at_us : 0;
    u.window_ms = (double)window_us / 1000.0;
    // Only clients in the later reading count; one that ended in between leaves no trace.
    for (const DrmClientCount &c : after.clients) {
        if (u.devices.empty() || u.devices.back().pdev != c.pdev) {
            u.devices.emplace_back();
            u.devices.back().pdev = c.pdev;
            u.devices.back().driver = c.driver;
        }
        DrmDeviceUse &dev = u.devices.back();
        DrmClientCount key;
        key.pdev = c.pdev;
        key.id = c.id;
        // The key carries no pid, as another process may have been the lowest holder in the
        // earlier reading; the match is then checked on device and id alone.
        auto at = std::lower_bound(before.clients.begin(), before.clients.end(), key, client_less);
        const DrmClientCount *then =
            at != before.clients.end() && at->pdev == c.pdev && at->id == c.id ? &*at : nullptr;
        auto p = std::find_if(dev.processes.begin(), dev.processes.end(),
                              [&](const DrmProcessUse &q) { return q.pid == c.pid; });
        if (p == dev.processes.end()) {
            dev.processes.emplace_back();
            // Taken anew, because emplace_back may have moved the elements and made the old
            // iterator invalid.
            p = dev.processes.end() - 1;
            p->pid = c.pid;
        }
        p->client_ids.push_back(c.id);
        for (const DrmEngineCount &e : c.engines) {
            DrmEngineUse use;
            use.name = e.name;
            use.decode = drm_engine_decodes(dev.driver, e.name);
            use.capacity = e.capacity;
            use.busy_percent = engine_share(e, engine_of(then, e.name), window_us);
            // The same share goes to the process and to the device, each capped by itself:
            // processes at 60 and 70 keep their figures while the device shows 100.
            add_engine(p->engines, use);
            add_engine(dev.engines, use);
        }
        for (const DrmRegion &m : c.memory) {
            add_region(p->memory, m);
            add_region(dev.memory, m);
        }
    }
    for (DrmDeviceUse &dev : u.devices) {
        std::sort(dev.processes.begin(), dev.processes.end(),
                  [](const DrmProcessUse &a, const DrmProcessUse &b) { return a.pid < b.pid; });
        for (DrmProcessUse &p : dev.processes) {
            // This search relies on the pid order drm_read leaves. A process not found there keeps
            // its default name and uid.
            auto info = std::lower_bound(
                after.processes.begin(), after.processes.end(), p.pid,
                [](const DrmProcessInfo &i, pid_t pid) { return i.pid < pid; });
            if (info != after.processes.end() && info->pid == p.pid) {
                p.comm = info->comm;
                p.uid = info->uid;
            }
        }
    }
    return u;
}
