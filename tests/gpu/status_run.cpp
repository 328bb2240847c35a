// SPDX-License-Identifier: MIT
// The status report as the tool makes it, run inside a test machine, with
// the monitors' pause handed in as a parameter: each pause is logged to the
// file that --pause-log names and returns at once, so sampling costs no
// waiting. The scan takes the tool's options.
//
//   gpu_status_run --pause-log FILE [--json] [--prometheus=FILE] -t
//
// Without --json: the text report of -t, which a board whose registers are
// out of reach ends with 1. With --json: a document of the tool's shape
// holding the status member, the only thing written to standard output.
// With --prometheus=FILE: the status's metrics from the same facts, written
// to FILE as the tool writes it.

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "gpu_status.h"
#include "json_report.h"
#include "main.h"
#include "prometheus.h"
#include "sysfs_pcidev.h"

namespace {

const char *pause_log = "/dev/null";

int logged_pause(useconds_t us)
{
    int fd = open(pause_log, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        dprintf(fd, "pause %u\n", (unsigned)us);
        close(fd);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool json = false;
    const char *metrics_file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--json") == 0)
            json = true;
        else if (strncmp(argv[i], "--prometheus=", 13) == 0)
            metrics_file = argv[i] + 13;
        else if (strcmp(argv[i], "-t") == 0)
            continue; // the only report there is
        else if (strcmp(argv[i], "--pause-log") == 0 && i + 1 < argc)
            pause_log = argv[++i];
        else {
            fprintf(stderr, "usage: %s --pause-log FILE [--json] [--prometheus=FILE] -t\n", argv[0]);
            return 2;
        }
    }
    const std::vector<PciDeviceRecord> devices = scan_machine();
    if (!json && !metrics_file) {
        gpu_top(devices, logged_pause);
        return 0;
    }
    const StatusFacts facts = status_collect(devices, logged_pause);
    if (metrics_file) {
        Metrics m;
        metrics_devices(m, devices);
        metrics_status(m, facts);
        metrics_scrape(m, !facts.unreachable, 0.0);
        std::string error;
        if (!write_file_atomically(metrics_file, m.text(), &error)) {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (json) {
        Json doc;
        doc["tool"] = json_tool("test");
        doc["devices"] = json_devices(devices);
        doc["status"] = json_status(facts);
        const std::string text = json_text(doc);
        fwrite(text.data(), 1, text.size(), stdout);
    }
    return facts.unreachable ? 1 : 0;
}
