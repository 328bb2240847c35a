// SPDX-License-Identifier: MIT
// Command-line front end: scan the bus, read the options, print the device
// table, then run the selected reports in a fixed order.

#include "main.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dec_test.h"
#include "gpulib.h"
#include "messages.h"
#include "radeontop.h"
#include "sysfs_pcidev.h"
#include "vainfo.h"
#include "vdpauinfo.h"

static const char versionString[] = "version 0.1.1";
static const char opts[] = "uadthvlq:";
static const struct option long_opts[] = {
    {"vdpau", no_argument, NULL, 'u'},   {"va", no_argument, NULL, 'a'},
    {"top", no_argument, NULL, 't'},     {"version", no_argument, NULL, 'v'},
    {"help", no_argument, NULL, 'h'},    {"list", no_argument, NULL, 'l'},
    {"query", required_argument, NULL, 'q'},
    {"query-gpu", required_argument, NULL, 'q'}, // the name the usage text gives
    {NULL, 0, NULL, 0},
};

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

static const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

void sysfs_MediaDevice_print()
{
    static const char rule[] =
        "-------------------------------------------------------------------------------------------"
        "------------- ";
    printf("Class_ID, VID:PID,  PCI,       kerneldriver,        vendor_name,          device_name  \n");
    printf("%s\n", rule);
    for (int8_t i = 0; i < sysfs_readMediaDevice_number(); i++) {
        pci_dev_driver d = sysfs_read_MediaDevInfo(i);
        printf("0x%04x, %04x:%04x, ", d.base.device_class >> 8, d.base.vendor_id, d.base.device_id);
        printf("@%04x:%02x:%02x.%1u, ", d.base.domain, d.base.bus, d.base.dev, (unsigned)d.base.func);
        printf("\t%s, ", d.drivername);
        printf("  \t%s,  \t%s; \n", or_null(pci_device_get_vendor_name(&d.base)),
               or_null(pci_device_get_device_name(&d.base)));
    }
    printf("%s\n", rule);
}

// For good: real, effective and saved ids all the user's own.
static void drop_gained_ids(uid_t uid, gid_t gid)
{
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
        getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0 || r != uid || e != uid ||
        s != uid || rg != gid || eg != gid || sg != gid) {
        fputs("Cannot give up root privileges\n", stderr);
        exit(1);
    }
}

static void driver_reports(int8_t vdpau, int8_t va, int8_t dec)
{
    if (vdpau)
        vdpauinfo_main();
    if (va)
        va_main();
    if (dec)
        dec_test();
}

// The reports that load drivers the user's environment may choose. While
// descriptors opened with the owner's rights wait for the status report,
// these reports run in a child process that closes them first, so that no
// such driver can reach them; the run then ends as the child ended, or goes
// on when the child finished the reports.
static void run_driver_reports(int8_t vdpau, int8_t va, int8_t dec)
{
    if (!(vdpau || va || dec) || !radeon_holds_acquired()) {
        driver_reports(vdpau, va, dec);
        return;
    }
    fflush(stdout);
    fflush(stderr);
    // An ignored SIGCHLD, inherited from whoever started the tool, would
    // take the child's status away.
    signal(SIGCHLD, SIG_DFL);
    int done[2];
    pid_t pid = -1;
    if (pipe2(done, O_CLOEXEC | O_NONBLOCK) == 0) {
        pid = fork();
        if (pid < 0) {
            close(done[0]);
            close(done[1]);
        }
    }
    if (pid <= 0) {
        // In the child, or with no child to be had: without the descriptors.
        radeon_release_acquired();
        if (pid == 0)
            close(done[0]);
        driver_reports(vdpau, va, dec);
        if (pid < 0)
            return;
        char finished = 1;
        ssize_t n = write(done[1], &finished, 1);
        exit(n == 1 ? 0 : 1);
    }
    close(done[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char finished = 0;
    ssize_t n = read(done[0], &finished, 1);
    close(done[0]);
    if (n == 1)
        return;
    fflush(stdout);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
        exit(128 + WTERMSIG(status));
    }
    exit(WEXITSTATUS(status));
}

int main(int argc, char **argv)
{
    // Installed set-user-ID (or set-group-ID), the tool needs its owner's
    // rights only to open what the Radeon monitor cannot open as the user.
    // The scan and the options run with the user's ids as effective ids.
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) {
        perror("getresuid");
        exit(1);
    }
    const bool gained = ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
    if (gained && (setegid(rgid) != 0 || seteuid(ruid) != 0)) {
        perror("seteuid");
        exit(1);
    }

    int8_t _vdpau = 0, _va = 0, _dec = 0, _top = 0, _listlib = 0, _qlib = 0;
    char *ptmp = NULL;

    sysfs_populate_entries();

    int c;
    while ((c = getopt_long(argc, argv, opts, long_opts, NULL)) != -1) {
        switch (c) {
        case 'u': _vdpau = 1; break;
        case 'a': _va = 1; break;
        case 'd': _dec = 1; break;
        case 't': _top = 1; break;
        case 'l': _listlib = 1; break;
        case 'q':
            if (!optarg)
                exit(1);
            ptmp = optarg;
            _qlib = 1;
            break;
        case 'h':
            us_age(argv[0]);
            exit(0);
        case 'v':
            printf("%s-%s\n", argv[0], versionString);
            exit(0);
        default:
            fprintf(stderr, "Unhandled error in getopt missing argument\n");
            us_age(argv[0]);
            exit(1);
        }
    }

    if (gained) {
        // The owner's rights again, for the opening only, and only when a
        // board needs them. Without them the monitor tries as the user and
        // says what it cannot reach.
        if (_top && !gpu_top_reached_as_user() && seteuid(suid) == 0 && setegid(sgid) == 0)
            gpu_top_acquire();
        // Before anything is loaded that the user's environment can choose.
        drop_gained_ids(ruid, rgid);
        // The user must not trace a process holding what the owner opened,
        // whatever fs.suid_dumpable allows.
        prctl(PR_SET_DUMPABLE, 0);
    }

    sysfs_MediaDevice_print();

    // Fixed order, whatever the order on the command line.
    run_driver_reports(_vdpau, _va, _dec);
    if (_top)
        gpu_top();
    if (_listlib)
        gpulib_allshow();
    if (_qlib) {
        printf("--query-gpu  ---by zel---%s  \n", ptmp);
        if (strchr(ptmp, ':'))
            gpulib_search_description(ptmp);
        else
            QueryCurrentGraphicsInfo();
    }
    exit(0);
}
