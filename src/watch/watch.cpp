// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "gpu_sysfs/drm_clients.h"
#include "value/status_facts.h"
#include "render/json/json_report.h"
#include "render/metrics/prometheus.h"
#include "util/atomic_file.h"
#include "util/decimal.h"
#include "util/io.h"
#include "util/text.h"

namespace {

// Samples the GPU use of DRM clients over and over and writes each sample as JSON or as a text
// table. watch_run holds the previous reading and makes a sample from the difference between it
// and the next, so a first reading must exist before the loop starts. The signal handler shares
// nothing with the loop but this flag, which is looked at before and after each pause. sample_text
// builds the table in one string from the small formatting helpers, and watch_period and
// watch_count turn option text into the values the loop runs on.
volatile sig_atomic_t stop_signal = 0;

// Storing the signal number is all a handler can do here without calling functions that are not
// async-signal-safe. Signal numbers are nonzero, so the value also serves as the flag.
void on_stop(int sig)
{
    stop_signal = sig;
}

std::string percent(double v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f%%", v);
    return buf;
}

std::string bytes(uint64_t v)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double x = (double)v;
    size_t u = 0;
    // Dividing stops at the last unit, so a larger value grows in front of it: 2048 TiB prints as
    // "2048.0 TiB". 1536 takes one step and prints as "1.5 KiB".
    while (x >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
        x /= 1024;
        u++;
    }
    char buf[32];
    if (u == 0)
        snprintf(buf, sizeof buf, "%llu B", (unsigned long long)v);
    else
        snprintf(buf, sizeof buf, "%.1f %s", x, units[u]);
    return buf;
}

// The memory a person reads first: what is resident, else what is
// allocated, over all regions.
uint64_t memory_of(const std::vector<DrmRegion> &regions)
{
    uint64_t sum = 0;
    // The choice is made region by region and by presence, so a resident value of 0 counts as 0
    // and does not fall back to the total.
    for (const DrmRegion &r : regions)
        sum += r.resident ? *r.resident : r.total.value_or(0);
    return sum;
}

double busiest(const DrmProcessUse &p)
{
    // An engine without a percentage counts as 0, so a process with no measured engine sorts among
    // the idle ones.
    double most = 0;
    for (const DrmEngineUse &e : p.engines)
        most = std::max(most, e.busy_percent.value_or(0));
    return most;
}

// Engine names come from the clients' fdinfo files.
std::string engine_label(const DrmEngineUse &e)
{
    return terminal_text(e.decode ? e.name + "[dec]" : e.name);
}

const size_t processes_shown = 5;

// One sample as a person reads it: a heading, then per device its engines
// and memory and its busiest processes.
std::string sample_text(uint64_t wall_us, const std::vector<PciDeviceRecord> &records,
                        const DrmUsage &usage)
{
    const time_t secs = (time_t)(wall_us / 1000000);
    struct tm t;
    gmtime_r(&secs, &t);
    char line[256];
    snprintf(line, sizeof line,
             "%04d-%02d-%02d %02d:%02d:%02d UTC  window %.0f ms  unreadable processes %u\n",
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             usage.window_ms, usage.unreadable_processes);
    std::string out = line;
    for (const PciDeviceRecord &r : records) {
        const DrmDeviceUse *use = usage.device(r.address);
        out += r.address + " " + (r.driver.empty() ? "-" : terminal_text(r.driver));
        if (!use) {
            out += "  no clients\n";
            continue;
        }
        // A dash marks an engine whose use is unknown, which differs from a measured "0.0%".
        for (const DrmEngineUse &e : use->engines)
            out += "  " + engine_label(e) + " " + (e.busy_percent ? percent(*e.busy_percent) : "-");
        out += "  memory " + bytes(memory_of(use->memory)) + "\n";
        // Pointers into usage are sorted instead of copies; usage outlives them.
        std::vector<const DrmProcessUse *> order;
        for (const DrmProcessUse &p : use->processes)
            order.push_back(&p);
        // Busiest first, then larger memory: of two processes at 40%, one with 200 MiB comes
        // before one with 10 MiB. Full ties keep the order usage lists them in.
        std::stable_sort(order.begin(), order.end(),
                         [](const DrmProcessUse *a, const DrmProcessUse *b) {
                             const double x = busiest(*a), y = busiest(*b);
                             return x != y ? x > y : memory_of(a->memory) > memory_of(b->memory);
                         });
        snprintf(line, sizeof line, "  %8s %6s %-16s %10s  %s\n", "PID", "UID", "COMMAND",
                 "MEMORY", "ENGINES");
        out += line;
        for (size_t i = 0; i < order.size() && i < processes_shown; i++) {
            const DrmProcessUse &p = *order[i];
            // Engines without a percentage are dropped here, which is what lets the comparator
            // below dereference busy_percent unchecked.
            std::vector<const DrmEngineUse *> engines;
            for (const DrmEngineUse &e : p.engines)
                if (e.busy_percent && *e.busy_percent > 0)
                    engines.push_back(&e);
            std::stable_sort(engines.begin(), engines.end(),
                             [](const DrmEngineUse *a, const DrmEngineUse *b) {
                                 return *a->busy_percent > *b->busy_percent;
                             });
            std::string busy;
            for (const DrmEngineUse *e : engines)
                busy += (busy.empty() ? "" : " ") + engine_label(*e) + " " +
                        percent(*e->busy_percent);
            snprintf(line, sizeof line, "  %8d %6s %-16s %10s  %s\n", (int)p.pid,
                     p.uid ? std::to_string(*p.uid).c_str() : "-", terminal_text(p.comm).c_str(),
                     bytes(memory_of(p.memory)).c_str(), busy.empty() ? "idle" : busy.c_str());
            out += line;
        }
        if (order.size() > processes_shown)
            out += "  (" + std::to_string(order.size() - processes_shown) + " more)\n";
    }
    return out;
}

} // namespace

bool watch_period(const char *text, useconds_t *us)
{
    double s = 0;
    // The bounds keep the result in a 32-bit useconds_t: 3600 s is 3600000000 us, below
    // 4294967295. Adding 0.5 rounds to the nearest microsecond before the cast cuts the fraction.
    if (!decimal_seconds(text, 0.1, 3600, &s))
        return false;
    *us = (useconds_t)(s * 1e6 + 0.5);
    return true;
}

bool watch_count(const char *text, uint64_t *n)
{
    if (!text)
        return false;
    const std::string_view s(text);
    size_t used = 0;
    std::optional<uint64_t> v = parse_decimal(s, &used);
    // Comparing used with the length refuses trailing text such as "5x". Zero is refused because a
    // count of 0 means no limit in WatchOptions.
    if (!v || used != s.size() || *v == 0)
        return false;
    *n = *v;
    return true;
}

int watch_run(const std::vector<PciDeviceRecord> &records, const WatchOptions &options,
              const Roots &roots, int out)
{
    uint64_t (*now)() = roots.steady();
    // The signals end a pause early and the loop after the sample being
    // made; a closed pipe is a failed write, not the end of the process.
    struct sigaction sa;
    // Zeroed flags leave SA_RESTART off, so a signal interrupts a blocking sleep.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const bool terminal = !options.json && isatty(out);

    DrmReading before = drm_read(roots.proc, now);
    uint64_t deadline = before.at_us;
    for (uint64_t n = 1; !stop_signal && (options.count == 0 || n <= options.count); n++) {
        // Periods are kept from the first reading on; one that ran late
        // starts the next from now, not with a burst.
        deadline += options.period_us;
        // With a 1000000 us period and a first reading at 5000000, the deadline is 6000000. At
        // 5200000 the pause is 800000; at 6300000 there is none, and the next deadline becomes
        // 7300000.
        const uint64_t t = now();
        if (deadline > t)
            roots.pause((useconds_t)(deadline - t));
        else
            deadline = t;
        if (stop_signal)
            break;
        DrmReading after = drm_read(roots.proc, now);
        const DrmUsage usage = drm_usage(before, after);
        const uint64_t at = roots.wall();
        std::string text;
        // On a terminal the text starts by moving the cursor home and clearing the screen;
        // elsewhere a blank line parts the second and later samples from the one before.
        if (options.json)
            text = json_text(watch_sample_json(n, at, records, usage));
        else
            text = (terminal ? "\033[H\033[2J" : n > 1 ? "\n" : "") +
                   sample_text(at, records, usage);
        // The metrics file is replaced before the sample is printed, so a failure here ends the
        // run with this sample unprinted.
        if (options.metrics_file) {
            Metrics m;
            metrics_devices(m, records);
            metrics_drm(m, usage);
            metrics_scrape(m, true, (double)(now() - after.at_us) / 1e6);
            std::string error;
            if (!write_file_atomically(options.metrics_file, m.text(), &error)) {
                fprintf(stderr, "vestra-tarvio: --prometheus: %s\n", error.c_str());
                return 1;
            }
        }
        if (!write_all(out, text)) {
            if (errno == EPIPE)
                return 0;
            perror("--watch: writing standard output");
            return 1;
        }
        // The reading that closed this window opens the next, so no time falls between samples.
        // The move must follow the last use of after.
        before = std::move(after);
    }
    return 0;
}
