// SPDX-License-Identifier: MIT
// The status report and the watch mode as the tool makes them, run inside a
// test machine, with time as a parameter: each pause is logged to the file
// that --pause-log names and returns at once, moving a clock of its own on
// by the pause, so sampling costs no waiting. The scan takes the tool's
// options.
//
//   gpu_status_run --pause-log FILE [--proc DIR]... [--json] [--prometheus=FILE] -t
//   gpu_status_run --pause-log FILE [--proc DIR]... [--json] [--prometheus=FILE] --watch[=S]
//                  [--count=N]
//                  [--interrupt-in-pause K] [--terminate-in-sample K]
//
// Without --json: the text report of -t, which a board whose registers are
// out of reach ends with 1. With --json: a document of the tool's shape
// holding the status member, the only thing written to standard output.
// --proc: the /proc tree of the first walk; each pause moves on to the next
// one given (the last stays). --watch: the watch mode, whose samples end
// at 2026-01-01 00:00:00 UTC plus the pauses; SIGINT comes during its K-th
// pause, or SIGTERM while its K-th sample is being made.
// With --prometheus=FILE: the status's metrics from the same facts, written
// to FILE as the tool writes it.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "value/status_facts.h"
#include "render/json/json_report.h"
#include "common/main.h"
#include "render/metrics/prometheus.h"
#include "render/run_render.h"
#include "lspci/sysfs_pcidev.h"
#include "util/atomic_file.h"
#include "watch/watch.h"

namespace {

const char *pause_log = "/dev/null";
uint64_t clock_us = 1000000000;
const uint64_t epoch_us = 1767225600ull * 1000000;
std::vector<std::string> procs;
size_t proc_at = 0;
char proc_root[PATH_MAX] = "/proc";
unsigned pauses = 0, samples = 0, interrupt_in_pause = 0, terminate_in_sample = 0;

int logged_pause(useconds_t us)
{
    int fd = open(pause_log, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        dprintf(fd, "pause %u\n", (unsigned)us);
        close(fd);
    }
    clock_us += us;
    if (proc_at + 1 < procs.size())
        snprintf(proc_root, sizeof proc_root, "%s", procs[++proc_at].c_str());
    if (++pauses == interrupt_in_pause)
        raise(SIGINT);
    return 0;
}

uint64_t fake_now()
{
    return clock_us;
}

// Read once per sample, after its walk.
uint64_t fake_wall()
{
    if (++samples == terminate_in_sample)
        raise(SIGTERM);
    return epoch_us + (clock_us - 1000000000);
}

int usage(const char *argv0)
{
    fprintf(stderr,
            "usage: %s --pause-log FILE [--proc DIR]... [--json] [--prometheus=FILE]\n"
            "       (-t | --watch[=S] [--count=N])\n",
            argv0);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool json = false, watch = false;
    WatchOptions watching;
    const char *metrics_file = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--json")
            json = true;
        else if (a.rfind("--prometheus=", 0) == 0)
            metrics_file = argv[i] + 13;
        else if (a == "-t")
            continue; // the only report there is
        else if (a == "--pause-log" && i + 1 < argc)
            pause_log = argv[++i];
        else if (a == "--proc" && i + 1 < argc)
            procs.push_back(argv[++i]);
        else if (a == "--watch" || (a.rfind("--watch=", 0) == 0 &&
                                    watch_period(argv[i] + strlen("--watch="), &watching.period_us)))
            watch = true;
        else if (a.rfind("--count=", 0) == 0 && watch_count(argv[i] + strlen("--count="), &watching.count))
            continue;
        else if (a == "--interrupt-in-pause" && i + 1 < argc)
            interrupt_in_pause = (unsigned)atoi(argv[++i]);
        else if (a == "--terminate-in-sample" && i + 1 < argc)
            terminate_in_sample = (unsigned)atoi(argv[++i]);
        else
            return usage(argv[0]);
    }
    if (!procs.empty())
        snprintf(proc_root, sizeof proc_root, "%s", procs[0].c_str());
    Roots roots;
    roots.pause = logged_pause;
    roots.now_us = fake_now;
    roots.wall_us = fake_wall;
    roots.proc = proc_root;
    const std::vector<PciDeviceRecord> devices = scan_machine(Roots()).table;
    if (watch) {
        watching.json = json;
        watching.metrics_file = metrics_file;
        return watch_run(devices, watching, roots);
    }
    if (!json && !metrics_file) {
        gpu_top(devices, roots);
        return 0;
    }
    RunValue run;
    run.version = "test";
    run.devices = devices;
    run.status = status_collect(devices, roots);
    const StatusFacts &facts = *run.status;
    render_stderr(run, stderr);
    if (metrics_file) {
        std::string error;
        if (!write_file_atomically(metrics_file, metrics_document(run), &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (json) {
        const std::string text = json_text(json_document(run));
        fwrite(text.data(), 1, text.size(), stdout);
    }
    return facts.unreachable ? 1 : 0;
}
