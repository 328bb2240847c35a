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

#include <functional>
#include <string>

#include "dec_test.h"
#include "gpulib.h"
#include "json_report.h"
#include "messages.h"
#include "radeontop.h"
#include "stdout_shield.h"
#include "sysfs_pcidev.h"
#include "vainfo.h"
#include "vdpauinfo.h"

static const char versionString[] = "version 0.1.1";
static const char opts[] = "uadthvlq:";
// --json has no short letter: it returns a value no letter has.
enum { opt_json = 0x100 };
static const struct option long_opts[] = {
    {"json", no_argument, NULL, opt_json},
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

// The tool's scan: the table's four display controllers, with the names
// the PCI ID database gives them and their DRM nodes. The media-device
// table comes from the same records.
static std::vector<PciDeviceRecord> scan_machine()
{
    PciScanOptions options;
    options.max_devices = MEDIA_DEVICE_MAX;
    options.driver_link_max = 48;
    options.resources = true;
    int err = 0;
    std::vector<PciDeviceRecord> devices = pci_scan(options, &err);
    if (err)
        printf("error sysfs_pci_device_linux_read \n");
    sysfs_table_fill(devices);
    for (PciDeviceRecord &d : devices) {
        if (const char *name = pci_device_get_vendor_name(&d.base)) {
            d.vendor_name = name;
            d.has_vendor_name = true;
        }
        if (const char *name = pci_device_get_device_name(&d.base)) {
            d.device_name = name;
            d.has_device_name = true;
        }
    }
    return devices;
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
        printf("\t%s, ", d.driver.c_str());
        printf("  \t%s,  \t%s; \n", d.has_vendor_name ? d.vendor_name.c_str() : "(null)",
               d.has_device_name ? d.device_name.c_str() : "(null)");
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

// What the driver reports found, as data (--json only).
struct DriverFacts {
    Json members = Json::object();
};

static void driver_reports(int8_t vdpau, int8_t va, int8_t dec, DriverFacts *facts)
{
    if (facts) {
        facts->members["decoders"] = json_decoders();
        if (vdpau)
            facts->members["vdpau"] = json_vdpau();
        if (va) {
            bool opened = true;
            facts->members["vaapi"] = json_vaapi(&opened);
            // The text report ends the run with 1 here.
            if (!opened)
                facts->members["va_display_failed"] = true;
        }
        if (dec)
            facts->members["selftest"] = json_selftest();
        return;
    }
    if (vdpau)
        vdpauinfo_main();
    if (va)
        va_main();
    if (dec)
        dec_test();
}

// The child's reply is written by a process that runs drivers the user
// chooses, and read by one that may hold /dev/mem: it is bounded before it
// is parsed. A document is copied and printed one call deeper per level, so
// the depth is bounded as well as the size. Both lie well beyond any real
// reply; the deepest member (the VDPAU mixer's parameters) nests five
// levels, the reply's own object included.
static const size_t max_reply_bytes = 4u << 20;
static const int max_reply_depth = 8;

// Reads a descriptor to its end, or until more than limit bytes came
// (*over then says so, and the rest stays unread).
static std::string read_all(int fd, size_t limit, bool *over)
{
    std::string data;
    char buf[65536];
    *over = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, (size_t)n);
        if (data.size() > limit) {
            *over = true;
            break;
        }
    }
    return data;
}

// Follows the nesting of a reply and stops at the first level too deep,
// building nothing.
struct DepthCheck : nlohmann::json_sax<Json> {
    int depth = 0;
    bool too_deep = false;
    bool open()
    {
        too_deep = ++depth > max_reply_depth;
        return !too_deep;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t &) override { return true; }
    bool end_object() override { return depth-- > 0; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return depth-- > 0; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }
};

// The facts of a finished reply (without its last byte), or "" in *refused
// with the reason it is not taken.
static Json parse_reply(const std::string &text, std::string *refused)
{
    DepthCheck check;
    if (!Json::sax_parse(text, &check) && check.too_deep) {
        *refused = "reply nested deeper than " + std::to_string(max_reply_depth) + " levels refused";
        return Json();
    }
    Json got = Json::parse(text, nullptr, false);
    if (!got.is_object()) {
        *refused = "reply that is no JSON object refused";
        return Json();
    }
    return got;
}

// The reports that load drivers the user's environment may choose. While
// descriptors opened with the owner's rights wait for the status report,
// these reports run in a child process that closes them first, so that no
// such driver can reach them; the run then ends as the child ended, or goes
// on when the child finished the reports. With facts, the child hands its
// facts back through the pipe, and a child that ends early becomes a failure
// in the document; *status then takes the status the run ends with.
static void run_driver_reports(int8_t vdpau, int8_t va, int8_t dec, DriverFacts *facts,
                               StdoutShield *shield, int *status)
{
    // The decode capabilities of a --json run load drivers too.
    if (!(vdpau || va || dec || facts) || !radeon_holds_acquired()) {
        driver_reports(vdpau, va, dec, facts);
        return;
    }
    fflush(stdout);
    fflush(stderr);
    // An ignored SIGCHLD, inherited from whoever started the tool, would
    // take the child's status away.
    signal(SIGCHLD, SIG_DFL);
    int done[2];
    pid_t pid = -1;
    // The facts are read to their end while the child runs, so that pipe is
    // a blocking one.
    if (pipe2(done, facts ? O_CLOEXEC : O_CLOEXEC | O_NONBLOCK) == 0) {
        pid = fork();
        if (pid < 0) {
            close(done[0]);
            close(done[1]);
        }
    }
    if (pid <= 0) {
        // In the child, or with no child to be had: without the descriptors.
        radeon_release_acquired();
        if (pid < 0) {
            driver_reports(vdpau, va, dec, facts);
            return;
        }
        close(done[0]);
        if (shield && shield->saved() >= 0)
            close(shield->saved());
        DriverFacts mine;
        driver_reports(vdpau, va, dec, facts ? &mine : NULL);
        fflush(stdout);
        // The facts, then one byte that says the reports finished.
        write_all(done[1], facts ? mine.members.dump(-1, ' ', false, Json::error_handler_t::replace)
                                 : std::string());
        char finished = 1;
        ssize_t n = write(done[1], &finished, 1);
        exit(n == 1 ? 0 : 1);
    }
    close(done[1]);
    std::string data;
    bool over = false;
    // The facts and the byte that ends them.
    const size_t limit = max_reply_bytes + 1;
    if (facts)
        data = read_all(done[0], limit, &over);
    if (over) {
        // A child still writing then fails and ends.
        close(done[0]);
        done[0] = -1;
    }
    int child = 0;
    while (waitpid(pid, &child, 0) < 0 && errno == EINTR) {
    }
    if (!facts)
        data = read_all(done[0], limit, &over);
    if (done[0] >= 0)
        close(done[0]);
    const bool finished = !over && !data.empty() && data.back() == 1;
    if (finished && !facts)
        return;
    const int ended = WIFSIGNALED(child) ? 128 + WTERMSIG(child) : WEXITSTATUS(child);
    if (facts) {
        std::string refused;
        if (over)
            refused = "reply longer than " + std::to_string(max_reply_bytes) + " bytes refused";
        else if (finished) {
            Json got = parse_reply(data.substr(0, data.size() - 1), &refused);
            if (refused.empty()) {
                facts->members = std::move(got);
                return;
            }
        }
        // A refused reply is the child's failure whatever its status (a
        // child cut off above ends by SIGPIPE).
        Json failure =
            !refused.empty()
                ? json_error("driver reports", nullptr, refused)
                : json_error("driver reports", ended,
                             WIFSIGNALED(child)
                                 ? std::string("ended by signal ") + strsignal(WTERMSIG(child))
                                 : "ended before the reports finished");
        const struct {
            const char *name;
            bool selected;
        } members[] = {{"decoders", true}, {"vdpau", vdpau != 0}, {"vaapi", va != 0},
                       {"selftest", dec != 0}};
        for (const auto &m : members)
            if (m.selected)
                facts->members[m.name] = Json{{"error", failure}};
        *status = refused.empty() ? ended : 1;
        return;
    }
    fflush(stdout);
    if (WIFSIGNALED(child)) {
        signal(WTERMSIG(child), SIG_DFL);
        raise(WTERMSIG(child));
        exit(128 + WTERMSIG(child));
    }
    exit(WEXITSTATUS(child));
}

// Whether the command line asks for --json; looked at before the PCI scan,
// so that nothing the scan prints reaches the document. Silent: the parse
// proper reports what is wrong.
static bool wants_json(int argc, char **argv)
{
    bool json = false;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, opts, long_opts, NULL)) != -1)
        if (c == opt_json)
            json = true;
    opterr = 1;
    optind = 0; // the parse proper starts afresh
    return json;
}

// The run with --json: the same reports in the same order, their facts
// gathered into one document, which is all that reaches standard output.
[[noreturn]] static void json_run(const std::vector<PciDeviceRecord> &devices, int8_t vdpau, int8_t va, int8_t dec, int8_t top, int8_t listlib,
                                  const char *query, StdoutShield *shield)
{
    int status = 0;
    Json doc;
    doc["tool"] = json_tool(versionString + strlen("version "));
    doc["devices"] = json_devices(devices);
    DriverFacts facts;
    run_driver_reports(vdpau, va, dec, &facts, shield, &status);
    for (const char *member : {"decoders", "vdpau", "vaapi", "selftest"})
        if (facts.members.contains(member))
            doc[member] = facts.members[member];
    if (facts.members.contains("va_display_failed") && status == 0)
        status = 1;
    if (top) {
        bool unreachable = false;
        doc["status"] = json_status(devices, usleep, &unreachable);
        // The text report ends the run with 1 here.
        if (unreachable && status == 0)
            status = 1;
    }
    if (listlib)
        doc["database"] = json_database();
    if (query)
        doc["query"] = json_query(query, devices);
    if (!shield->finish(json_text(doc))) {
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

static pid_t output_owner;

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
    fill_closed_standard_descriptors();
    output_owner = getpid();
    atexit(check_output_at_exit);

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

    StdoutShield shield;
    const bool json = wants_json(argc, argv);
    if (json && !shield.begin()) {
        perror("--json: standard output");
        exit(1);
    }

    const std::vector<PciDeviceRecord> devices = scan_machine();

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
        case opt_json: break;
        case 'h':
            us_age(argv[0]);
            exit(0);
        case 'v':
            shield.end(); // the version line is the whole output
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
        if (_top && !gpu_top_reached_as_user(devices) && seteuid(suid) == 0 &&
            setegid(sgid) == 0)
            gpu_top_acquire(devices);
        // Before anything is loaded that the user's environment can choose.
        drop_gained_ids(ruid, rgid);
        // The user must not trace a process holding what the owner opened,
        // whatever fs.suid_dumpable allows.
        prctl(PR_SET_DUMPABLE, 0);
    }

    if (json)
        json_run(devices, _vdpau, _va, _dec, _top, _listlib, _qlib ? ptmp : NULL, &shield);

    sysfs_MediaDevice_print(devices);

    // Fixed order, whatever the order on the command line.
    run_driver_reports(_vdpau, _va, _dec, NULL, NULL, NULL);
    if (_top)
        gpu_top(devices);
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
