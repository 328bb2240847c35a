// SPDX-License-Identifier: MIT
// Command-line front end: scan the bus, read the options, print the device
// table, then run the selected reports in a fixed order.

#include "common/main.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child/child_facts.h"
#include "child/child_run.h"
#include "collect/run_collect.h"
#include "common/dec_test.h"
#include "common/privilege.h"
#include "diagnose/diagnose.h"
#include "gpu_amd/radeontop.h"
#include "libtarvio/tarvio_devices.h"
#include "lspci/sysfs_pcidev.h"
#include "messages.h"
#include "options/options.h"
#include "queryinfo/gpulib.h"
#include "render/json/json_report.h"
#include "render/metrics/prometheus.h"
#include "render/run_render.h"
#include "render/stdout_shield.h"
#include "util/atomic_file.h"
#include "util/text.h"
#include "vainfo/vainfo.h"
#include "value/capability_facts.h"
#include "value/status_facts.h"
#include "vdpauinfo/vdpauinfo.h"
#include "watch/watch.h"

static const char versionString[] = "version 0.1.1";
void us_age(const char *progname)
{
    fprintf(stderr, "vestra: %s-%s\n", progname, versionString);
    fprintf(stderr, tr("usage: %s [-format] [-options ...]\n"), progname);
    fputc('\n', stderr);
    fputs(tr("\t-h --help         : Print help and exit\n"), stderr);
    fputs(tr("\t-v --version      : Print the version and exit\n"), stderr);
    fputs(tr("\nformat can be\n"), stderr);
    fputs(tr("\t-u --vdpau        : Show  encode/decode vdpauinfo\n"), stderr);
    fputs(tr("\t-a --va           : Show  encode/decode  the vainfo\n"), stderr);
    fputs(tr("\t-t --top          : Show  GPU top state output hardware information\n"), stderr);
    fputs(tr("\t-l --list         : list support GPU libary data information\n"), stderr);
    fputs(tr("\t-q --query-gpu    : query-gpu  support information from library. please input the "
             "ID vendor:device; for RezeZozAre example: -q 0731:7200\n"),
          stderr);
    fputc('\n', stderr);
}

void sysfs_MediaDevice_print(const std::vector<PciDeviceRecord> &devices)
{
    static const char rule[] =
        "-------------------------------------------------------------------------------------------"
        "------------- ";
    printf("Class_ID, VID:PID,  PCI,       kerneldriver,        vendor_name,          device_name  \n");
    printf("%s\n", rule);
    for (const PciDeviceRecord &d : devices) {
        printf("0x%04x, %04x:%04x, ", d.base.device_class >> 8, d.base.vendor_id, d.base.device_id);
        printf("@%s, ", d.address.c_str());
        printf("\t%s, ", terminal_text(d.table_driver).c_str());
        printf("  \t%s,  \t%s; \n", d.has_vendor_name ? terminal_text(d.vendor_name).c_str() : "(null)",
               d.has_device_name ? terminal_text(d.device_name).c_str() : "(null)");
    }
    printf("%s\n", rule);
}

static pid_t output_owner;

// What a run whose driver reports passed their time limit says.
static std::string timed_out_message(const RunOptions &o)
{
    return std::string("the driver reports did not finish within ") + o.driver_timeout_text +
           " seconds";
}

// The one part of the child's reply: its collectors' facts.
static const char facts_part[] = "facts";

// The facts of a finished child's reply, checked against the scan; false
// with the reason in *refused for a reply that holds no such facts.
static bool reply_facts(const ChildOutcome &ran, const std::vector<PciDeviceRecord> &all,
                        DriverPart *part, std::string *refused)
{
    if (ran.reply.parts.size() != 1 || ran.reply.parts[0].first != facts_part) {
        *refused = "reply that holds no facts refused";
        return false;
    }
    return driver_part_decode(ran.reply.parts[0].second, all, part, refused);
}

// The reports that load drivers the user's environment may choose. While
// descriptors opened with the owner's rights wait for the status report,
// they run in a child that closes those first, so that no such driver can
// reach them. The text reports print there, as the drivers do; the run
// then ends as the child ended, or goes on when the child finished. The
// child hands back its facts, of which the tool's own process reads
// whether the diagnosis found a problem: *status becomes 2 then.
static void run_driver_reports_text(const MachineScan &scan, const Roots &roots,
                                    const RunOptions &o, int *status)
{
    if (!(o.vdpau || o.va || o.dec || o.diagnose))
        return;
    const ChildOutcome ran = run_in_child(
        radeon_holds_acquired(), [] { radeon_release_acquired(); },
        [&](ChildReply &reply) {
            tarvio_devices_from_scan(scan.all);
            DriverPart part;
            if (o.diagnose) {
                part.diagnosis = diagnose(scan.table, diagnose_host(roots));
                print_diagnosis(*part.diagnosis);
            }
            if (o.vdpau)
                vdpauinfo_main();
            if (o.va)
                va_main();
            if (o.dec)
                dec_test();
            reply.put(facts_part, driver_part_encode(part));
        },
        o.driver_timeout);
    if (ran.timed_out) {
        fflush(stdout);
        fprintf(stderr, "vestra-tarvio: %s\n", timed_out_message(o).c_str());
        exit(1);
    }
    if (ran.finished) {
        DriverPart part;
        std::string refused;
        if (!reply_facts(ran, scan.all, &part, &refused)) {
            fflush(stdout);
            fprintf(stderr, "vestra-tarvio: driver reports: %s\n", refused.c_str());
            exit(1);
        }
        if (part.diagnosis && part.diagnosis->any_problem())
            *status = 2;
        return;
    }
    fflush(stdout);
    if (ran.signal) {
        signal(ran.signal, SIG_DFL);
        raise(ran.signal);
    }
    exit(ran.status);
}

// The driver collectors of a --json or --prometheus run, in the child
// (see above), into run->drivers; a child that fails, or whose reply is
// refused, is run->driver_failure instead, with each of its collectors
// failed.
static void collect_driver_part(const MachineScan &scan, const Roots &roots, const RunOptions &o,
                                StdoutShield *shield, RunValue *run)
{
    // The metrics hold none of the VDPAU, VA-API and self-test reports.
    DriverAsk ask;
    ask.vdpau = o.json && o.vdpau;
    ask.vaapi = o.json && o.va;
    ask.selftest = o.json && o.dec;
    ask.diagnosis = o.diagnose;
    const ChildOutcome ran = run_in_child(
        radeon_holds_acquired(),
        [&] {
            radeon_release_acquired();
            // The document's output is the tool's own process's to write.
            if (shield->saved() >= 0 && getpid() != output_owner)
                close(shield->saved());
        },
        [&](ChildReply &reply) {
            DriverPart part = collect_drivers(scan.all, scan.table, ask, roots);
            reply.put(facts_part, driver_part_encode(part));
        },
        o.driver_timeout);
    std::string refused = ran.refused;
    DriverPart part;
    if (ran.finished && reply_facts(ran, scan.all, &part, &refused)) {
        // Each collector asked for answers, and none other.
        const bool whole = part.decoders && part.encoders && bool(part.vdpau) == ask.vdpau &&
                           bool(part.vaapi) == ask.vaapi && bool(part.selftest) == ask.selftest &&
                           bool(part.diagnosis) == ask.diagnosis;
        if (whole) {
            run->drivers = std::move(part);
            return;
        }
        refused = "reply without the facts asked for refused";
    }
    RunFailure failure;
    failure.what = "driver reports";
    if (ran.timed_out) {
        failure.message = timed_out_message(o);
    } else if (!refused.empty()) {
        failure.message = refused;
    } else {
        failure.code = ran.status;
        failure.message = ran.signal ? std::string("ended by signal ") + strsignal(ran.signal)
                                     : "ended before the reports finished";
    }
    run->driver_failure = failure;
    // A refused reply, a child past the limit and a child that ended before
    // replying are the child's failure whatever its status (a child cut off
    // by the bound ends by SIGPIPE; one that exited 0 still ends the run
    // with 1).
    run->driver_status = refused.empty() && !ran.timed_out && ran.status != 0 ? ran.status : 1;
    const std::pair<const char *, bool> asked[] = {
        {"decoders", true},       {"encoders", true},       {"vdpau", ask.vdpau},
        {"vaapi", ask.vaapi},     {"selftest", ask.selftest}, {"diagnosis", ask.diagnosis}};
    for (const auto &a : asked)
        if (a.second)
            run->drivers.health.push_back({a.first, false, std::nullopt});
}

// The metrics of a --prometheus run, to its file or standard output. False
// (with the reason on standard error) when they cannot be written.
static bool publish_metrics(const RunOptions &o, const std::string &text, StdoutShield *shield)
{
    if (!o.metrics_file) {
        if (shield->finish(text))
            return true;
        perror("--prometheus: writing standard output");
        return false;
    }
    std::string error;
    if (write_file_atomically(o.metrics_file, text, &error))
        return true;
    fprintf(stderr, "vestra-tarvio: --prometheus: %s\n", error.c_str());
    return false;
}

// The run with --json or --prometheus: the same reports in the same order,
// their facts gathered once into the run value, which is rendered as one
// document, as metrics, or both: all that reaches standard output or the
// metrics file. start: when the run began, for the metrics' duration.
[[noreturn]] static void facts_run(const MachineScan &scan, const Roots &roots,
                                   const RunOptions &o, StdoutShield *shield,
                                   const struct timespec &start)
{
    RunValue run;
    run.version = versionString + strlen("version ");
    run.devices = scan.table;
    run.all_devices = scan.all;
    run.want_vdpau = o.json && o.vdpau;
    run.want_vaapi = o.json && o.va;
    run.want_selftest = o.json && o.dec;
    run.want_diagnosis = o.diagnose;
    collect_driver_part(scan, roots, o, shield, &run);
    run.health = run.drivers.health;
    if (o.top)
        run.status = timed_collector<StatusFacts>(
            &run.health, "status", [&] { return status_collect(scan.table, roots); },
            [](const StatusFacts &f) { return !f.unreachable; });
    // The metrics hold neither the database nor its queries.
    if (o.json && o.listlib)
        run.database = timed_collector<DbListing>(
            &run.health, "database", gpulib_listing, [](const DbListing &l) { return !l.load_failed; });
    if (o.json && o.query) {
        run.query_text = o.query;
        run.query = timed_collector<DbQuery>(
            &run.health, "query", [&] { return gpulib_query(o.query, scan.table); },
            [](const DbQuery &q) { return q.database_read; });
    }
    run.seconds = seconds_since(start);

    // What the reports say on standard error, as the text reports do.
    render_stderr(run, stderr);
    if (o.metrics && !publish_metrics(o, metrics_document(run), shield))
        exit(1);
    const int status = run.exit_status();
    if (!o.json) {
        shield->end();
        exit(status);
    }
    if (!shield->finish(json_text(json_document(run)))) {
        perror("--json: writing the document");
        exit(1);
    }
    exit(status);
}

// A standard descriptor closed at start would be taken by the next open: a
// sysfs file, a DRM node or the document's /dev/null would become standard
// output or error, and what is written there would go astray. Much as the
// C library does for set-user-ID programs only, each closed one gets
// /dev/null, opened for the direction it is not used in, so that using it
// fails.
static void fill_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor, so this one.
        if (open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY) < 0) {
            perror("/dev/null");
            exit(1);
        }
    }
}

// Output that could not be written ends the run with 1, whichever way it
// ends, and says so. A child that runs driver reports leaves that to the
// tool's own process, which writes to the same output after it.
static void check_output_at_exit()
{
    if (getpid() != output_owner || (fflush(stdout) == 0 && !ferror(stdout)))
        return;
    fputs("vestra-tarvio: writing standard output failed\n", stderr);
    _exit(1);
}

int main(int argc, char **argv)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    fill_closed_standard_descriptors();
    output_owner = getpid();
    atexit(check_output_at_exit);

    // Installed set-user-ID (or set-group-ID), the tool needs its owner's
    // rights only to open what the Radeon monitor cannot open as the user.
    // The options and the scan run with the user's ids as effective ids.
    Privilege privilege;
    if (!privilege.begin())
        exit(1);

    const RunOptions o = read_options(argc, argv);
    // Nothing the scan or the reports print reaches the document.
    StdoutShield shield;
    if ((o.json || o.metrics) && !shield.begin()) {
        perror(o.json ? "--json: standard output" : "--prometheus: standard output");
        exit(1);
    }

    // The scan runs whatever the options say.
    const Roots roots;
    const MachineScan scan = scan_machine(roots);
    const std::vector<PciDeviceRecord> &devices = scan.table;
    if (scan.error)
        printf("error sysfs_pci_device_linux_read \n");

    switch (o.action) {
    case RunOptions::run:
        if (o.metrics && o.metrics_file && !*o.metrics_file) {
            fputs("vestra-tarvio: --prometheus=: no file named\n", stderr);
            exit(1);
        }
        if (o.metrics && !o.metrics_file && o.json) {
            fputs("vestra-tarvio: --json and --prometheus both write standard output; name a "
                  "file with --prometheus=FILE\n",
                  stderr);
            exit(1);
        }
        break;
    case RunOptions::help: us_age(argv[0]); exit(0);
    case RunOptions::version:
        shield.end(); // the version line is the whole output
        printf("%s-%s\n", argv[0], versionString); exit(0);
    case RunOptions::unreadable:
        fprintf(stderr, "Unhandled error in getopt missing argument\n");
        us_age(argv[0]);
        exit(1);
    }

    // The owner's rights again, for the opening only, and only when a board
    // needs them; then given up before anything is loaded that the user's
    // environment can choose.
    privilege.acquire_then_drop(
        [&] { return o.top && !o.watch && !gpu_top_reached_as_user(devices); },
        [&] { gpu_top_acquire(devices); });

    // The descriptors of other users' processes are read with the user's
    // own rights, like everything that follows.
    if (o.watch) {
        exit(watch_run(devices, o.watching, roots, shield.active() ? shield.saved() : 1));
    }

    if (o.json || o.metrics)
        facts_run(scan, roots, o, &shield, start);

    sysfs_MediaDevice_print(devices);

    // Fixed order, whatever the order on the command line.
    int status = 0;
    run_driver_reports_text(scan, roots, o, &status);
    if (o.top)
        gpu_top(devices, roots);
    if (o.listlib)
        gpulib_allshow();
    if (o.query) {
        printf("--query-gpu  ---by zel---%s  \n", o.query);
        gpulib_print_query(gpulib_query(o.query, devices));
    }
    exit(status);
}
