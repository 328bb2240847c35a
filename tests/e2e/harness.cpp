// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarvio_test {

const char *const fixture_pci_ids =
    "# test database\n"
    "0731  Jingjia Microelectronics Co Ltd\n"
    "\t7200  JM7200 Graphics Card\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t6640  Saturn XT [FirePro M6100]\n"
    "\t6613  Oland PRO [Radeon R7 240/340 / Radeon 520]\n"
    "10de  NVIDIA Corporation\n"
    "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
    "8086  Intel Corporation\n"
    "\t5912  HD Graphics 630\n"
    "1d17  Zhaoxin\n"
    "1234  Test Vendor Without Devices\n";

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

namespace {

// The documents json_of took during this run of the test program, each with
// the test that took it, for the schema check at the end of the run.
struct Taken {
    std::string test;
    int number; // 1 for the test's first document
    std::string text;
    std::string definition; // what the schema's $defs name it; "" for the whole document
};
std::vector<Taken> &taken()
{
    static std::vector<Taken> documents;
    return documents;
}

// Checks the documents against the schema once, after the last test: one
// Python run for all of them, instead of one per document. A refused
// document fails the run with the name of its test and the schema's words.
class SchemaCheck : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::vector<Taken> all;
        all.swap(taken());
        // One check for each kind of document taken.
        while (!all.empty()) {
            const std::string definition = all.front().definition;
            std::vector<Taken> documents, rest;
            for (Taken &t : all)
                (t.definition == definition ? documents : rest).push_back(std::move(t));
            all.swap(rest);
            std::vector<std::string> texts;
            for (const Taken &t : documents)
                texts.push_back(t.text);
            const std::vector<std::string> refusals = schema_refusals(texts, definition);
            for (size_t i = 0; i < documents.size(); i++) {
                if (refusals[i].empty())
                    continue;
                ADD_FAILURE() << documents[i].test << ": the schema refuses its document "
                              << documents[i].number << ":\n"
                              << refusals[i] << documents[i].text;
            }
        }
    }
};

::testing::Environment *const schema_check = ::testing::AddGlobalTestEnvironment(new SchemaCheck);

} // namespace

std::vector<std::string> schema_refusals(const std::vector<std::string> &documents,
                                         const std::string &definition)
{
    std::vector<std::string> refusals(documents.size());
    if (documents.empty())
        return refusals;
    char tmpl[] = "/tmp/tarvio-json.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
        refusals.assign(documents.size(), "the schema check could not start: mkstemp failed\n");
        return refusals;
    }
    // One document a line: a document json_of takes is one line.
    std::string lines;
    for (const std::string &d : documents) {
        std::string line = d;
        for (char &c : line)
            if (c == '\n')
                c = ' ';
        lines += line + "\n";
    }
    const bool written = write(fd, lines.data(), lines.size()) == (ssize_t)lines.size();
    close(fd);
    // The system's Python with Debian's python3-jsonschema, which
    // tools/deps.sh installs; the installed schema.
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TARVIO_SOURCE_DIR) + "/tests/e2e/check-schema.py",
                                     "--schema",
                                     std::string(TARVIO_STAGE_DIR) +
                                         "/usr/share/vestra-tarvio/vestra-tarvio.schema.json"};
    if (!definition.empty())
        argv.insert(argv.end(), {"--def", definition});
    argv.push_back(tmpl);
    Result v = written ? run_capture(argv, 300) : Result{};
    unlink(tmpl);
    if (v.status != 0 && v.status != 1) {
        // No document counts as accepted when the check itself fails.
        refusals.assign(documents.size(), "the schema check failed (status " +
                                              std::to_string(v.status) + "):\n" + v.err);
        return refusals;
    }
    // Each refusal as a line "FILE:LINE: /path: message", LINE the
    // document's.
    const std::string prefix = std::string(tmpl) + ":";
    for (const std::string &line : lines_of(v.out)) {
        size_t end = 0;
        unsigned long number = 0;
        if (line.rfind(prefix, 0) == 0) {
            const std::string rest = line.substr(prefix.size());
            number = std::strtoul(rest.c_str(), nullptr, 10);
            end = rest.find(": ");
        }
        if (number < 1 || number > documents.size() || end == std::string::npos) {
            refusals.assign(documents.size(), "the schema check said what is not understood: " + line + "\n");
            return refusals;
        }
        refusals[number - 1] += line.substr(prefix.size() + end + 2) + "\n";
    }
    if (v.status == 1 && v.out.empty())
        refusals.assign(documents.size(), "the schema check refused without saying why\n");
    return refusals;
}

nlohmann::json json_of(const Result &r)
{
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded()) {
        ADD_FAILURE() << "standard output is not one JSON document:\n" << r.out;
        return nullptr;
    }
    // One line, ended by a line feed: nothing before or after the document.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : "outside any test";
    int number = 1;
    for (const Taken &t : taken())
        number += t.test == name;
    taken().push_back({name, number, r.out, ""});
    return doc;
}

std::vector<nlohmann::json> json_lines_of(const Result &r, const std::string &definition)
{
    std::vector<nlohmann::json> docs;
    if (!r.out.empty() && r.out.back() != '\n')
        ADD_FAILURE() << "standard output ends within a line:\n" << r.out;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : "outside any test";
    for (const std::string &line : lines_of(r.out)) {
        nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
        if (doc.is_discarded()) {
            ADD_FAILURE() << "a line of standard output is not one JSON document:\n" << line;
            doc = nullptr;
        }
        docs.push_back(doc);
        int number = 1;
        for (const Taken &t : taken())
            number += t.test == name;
        taken().push_back({name, number, line, definition});
    }
    return docs;
}

Machine::Machine()
{
    char tmpl[] = "/tmp/tarvio-test.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    fs::create_directories(pci());
    fs::create_directories(usr());
    fs::create_directories(proc());
    fs::create_directories(dev());
    fs::create_directories(dmi());
    fs::create_directories(workdir());
    fs::create_directories(root / "scratch");
    write("usr/share/misc/pci.ids", fixture_pci_ids);
    hide_usr("share/misc/pci.ids.gz");
#ifdef LSAN_SUPPRESSIONS
    // The checker aborts a run whose suppression file it cannot read, so
    // the machine keeps a copy where every run, the ordinary user's too,
    // reads it; what it suppressed stays off the run's standard error. A
    // run's own LSAN_OPTIONS comes later and wins.
    const std::string suppressions = slurp(LSAN_SUPPRESSIONS);
    if (suppressions.empty())
        throw std::runtime_error("cannot read " LSAN_SUPPRESSIONS);
    write("third-party-leaks.supp", suppressions);
    set_env("LSAN_OPTIONS", "suppressions=" + (root / "third-party-leaks.supp").string() +
                                ":print_suppressions=0");
#endif
}

Machine::~Machine()
{
    std::error_code ec;
    fs::remove_all(root, ec);
}

void Machine::write(const fs::path &rel, const std::string &content, mode_t mode)
{
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p)) && !fs::is_regular_file(fs::symlink_status(p)))
        fs::remove(p, ec); // a whiteout made by hide_usr
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (mode != 0)
        chmod(p.c_str(), mode);
}

void Machine::hide_usr(const fs::path &rel)
{
    fs::path p = usr() / rel;
    fs::create_directories(p.parent_path());
    std::error_code ec;
    fs::remove(p, ec);
    if (mknod(p.c_str(), S_IFCHR | 0600, makedev(0, 0)) != 0)
        throw std::runtime_error("mknod whiteout failed: " + std::string(strerror(errno)));
}

void Machine::special(const fs::path &rel, const std::string &kind)
{
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    fs::remove_all(p);
    if (kind == "fifo") {
        if (mkfifo(p.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed: " + std::string(strerror(errno)));
    } else if (kind == "directory") {
        fs::create_directory(p);
    } else {
        fs::create_symlink(kind, p);
    }
}

void Machine::add_pci(const PciDev &d) { write_pci_device(pci(), d); }

std::string Machine::file(const fs::path &rel) const { return slurp(root / rel); }

void Machine::set_env(const std::string &var, const std::string &value)
{
    for (std::string &e : fake_env_) {
        if (e.rfind(var + "=", 0) == 0) {
            e = var + "=" + value;
            return;
        }
    }
    fake_env_.push_back(var + "=" + value);
}

void Machine::with_va(const std::string &desc)
{
    write("va.desc", desc + "\nlog " + (root / "va.log").string() + "\n");
    set_env("LIBVA_DRIVER_NAME", "fake");
    set_env("LIBVA_DRIVERS_PATH", FAKE_VA_DIR);
    set_env("FAKE_VA_DESC", (root / "va.desc").string());
    set_env("LIBVA_MESSAGING_LEVEL", "0");
}

void Machine::with_vdpau(const std::string &desc)
{
    write("vdpau.desc", desc);
    set_env("VDPAU_DRIVER", "fake");
    set_env("VDPAU_DRIVER_PATH", FAKE_VDPAU_DIR);
    set_env("TARVIO_FAKE_VDPAU", (root / "vdpau.desc").string());
    set_env("TARVIO_FAKE_VDPAU_LOG", (root / "vdpau.log").string());
    set_env("TARVIO_FAKE_VDPAU_CALLS", (root / "vdpau.calls").string());
}

void Machine::with_nvml(const std::string &desc, Nvml lib)
{
    std::string dir = TARVIO_LIBDIR;
    ASSERT_EQ(dir.rfind("/usr/", 0), 0u) << "the library directory must lie under /usr";
    fs::path rel = fs::path(dir.substr(5)) / "libnvidia-ml.so";
    switch (lib) {
    case Nvml::full:
        write("usr" / rel, slurp(FAKE_NVML_FULL));
        break;
    case Nvml::partial:
        write("usr" / rel, slurp(FAKE_NVML_PARTIAL));
        break;
    case Nvml::garbage:
        write("usr" / rel, "this is no shared object\n");
        break;
    case Nvml::none:
        hide_usr(rel);
        break;
    }
    write("nvml.txt", desc);
    set_env("TARVIO_FAKE_NVML", (root / "nvml.txt").string());
    set_env("TARVIO_FAKE_NVML_LOG", (root / "nvml.log").string());
}

void Machine::with_drm(const std::string &desc)
{
    write("drm.txt", desc);
    fake_preload_ = {DRM_SHIM};
    set_env("TARVIO_FAKE_DRM", (root / "drm.txt").string());
    set_env("TARVIO_FAKE_DRM_LOG", (root / "drm.log").string());
    set_env("TARVIO_FAKE_DRM_CALLS", (root / "drm.calls").string());
}

void Machine::with_devmem(uint64_t size, const std::vector<std::pair<uint64_t, uint32_t>> &words,
                          mode_t mode)
{
    with_dev = true;
    fs::path p = dev() / "mem";
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    for (const auto &w : words) {
        uint8_t le[4] = {(uint8_t)w.second, (uint8_t)(w.second >> 8), (uint8_t)(w.second >> 16),
                         (uint8_t)(w.second >> 24)};
        ASSERT_EQ(pwrite(fd, le, 4, (off_t)w.first), 4);
    }
    close(fd);
    chmod(p.c_str(), mode);
}

void Machine::with_runtime_dir()
{
    fs::create_directories(root / "xdg");
    fs::permissions(root / "xdg", fs::perms::owner_all);
    set_env("XDG_RUNTIME_DIR", (root / "xdg").string());
}

void Machine::with_x(const XServer &x) { set_env("DISPLAY", x.display()); }

void Machine::with_compositor(const Compositor &c)
{
    for (const std::string &e : c.env()) {
        size_t eq = e.find('=');
        set_env(e.substr(0, eq), e.substr(eq + 1));
    }
}

void Machine::with_dmidecode(const std::string &script)
{
    write("fakebin/dmidecode", "#!/bin/sh\n" + script);
    fs::permissions(root / "fakebin/dmidecode", fs::perms::owner_all);
    path_env = (root / "fakebin").string() + ":/usr/bin:/bin";
}

void Machine::no_db()
{
    hide_usr("share/vestra-tarvio/tarviolib.csv");
    hide_usr("share/tarviolib.csv");
    hide_usr("local/share/vestra-tarvio/tarviolib.csv");
}

void Machine::db(const std::string &rows)
{
    no_db();
    write("work/config/tarviolib.csv", rows);
}

void Machine::clear_logs()
{
    std::error_code ec;
    for (const char *f :
         {"va.log", "vdpau.log", "vdpau.calls", "nvml.log", "drm.log", "drm.calls", "fds.log"})
        fs::remove(root / f, ec);
}

// In a forked child: runs argv, or ends the child with 127.
// The argument array is built before fork: a child of a threaded test may
// not allocate, since another thread may hold the allocator's lock.
static std::vector<char *> exec_args(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

[[noreturn]] static void exec_or_die(const std::vector<char *> &args)
{
    execvp(args[0], args.data());
    _exit(127);
}

std::vector<Result> run_side_by_side(const std::vector<std::vector<std::string>> &argvs,
                                     int timeout_s)
{
    struct Child {
        pid_t pid = -1;
        int fds[2] = {-1, -1}; // standard output and error
    };
    std::vector<Result> results(argvs.size());
    std::vector<Child> children(argvs.size());
    for (size_t c = 0; c < argvs.size(); c++) {
        int outp[2], errp[2];
        if (pipe2(outp, O_CLOEXEC) != 0)
            continue;
        if (pipe2(errp, O_CLOEXEC) != 0) {
            close(outp[0]);
            close(outp[1]);
            continue;
        }
        std::vector<char *> args = exec_args(argvs[c]);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(outp[1], 1);
            dup2(errp[1], 2);
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                dup2(devnull, 0);
            // The command gets its three standard streams and nothing else
            // of the test runner's, so the descriptors it holds are its own.
            close_range(3, ~0u, 0);
            exec_or_die(args);
        }
        close(outp[1]);
        close(errp[1]);
        children[c] = {pid, {outp[0], errp[0]}};
    }
    time_t deadline = time(nullptr) + timeout_s;
    bool killed = false;
    for (;;) {
        std::vector<struct pollfd> fds;
        std::vector<std::string *> sinks;
        std::vector<int *> owners; // where each descriptor is kept
        for (size_t c = 0; c < children.size(); c++)
            for (int i = 0; i < 2; i++)
                if (children[c].fds[i] >= 0) {
                    fds.push_back({children[c].fds[i], POLLIN, 0});
                    sinks.push_back(i == 0 ? &results[c].out : &results[c].err);
                    owners.push_back(&children[c].fds[i]);
                }
        if (fds.empty())
            break;
        int rc = poll(fds.data(), fds.size(), 1000);
        if (rc < 0 && errno != EINTR)
            break;
        if (!killed && time(nullptr) > deadline) {
            for (const Child &child : children)
                if (child.pid > 0)
                    kill(child.pid, SIGKILL);
            killed = true;
        }
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
                continue;
            }
            close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    for (size_t c = 0; c < children.size(); c++) {
        if (children[c].pid <= 0)
            continue;
        int st = 0;
        waitpid(children[c].pid, &st, 0);
        results[c].status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return results;
}

Result run_capture(const std::vector<std::string> &argv, int timeout_s)
{
    return run_side_by_side({argv}, timeout_s)[0];
}

Result build_installed_client(const std::string &src, const std::string &exe)
{
    const std::string stage = TARVIO_STAGE_DIR;
    const std::string pcdir = stage + TARVIO_LIBDIR + "/pkgconfig";
    return run_capture(
        {"env", "PKG_CONFIG_SYSROOT_DIR=" + stage, "PKG_CONFIG_LIBDIR=" + pcdir, "sh", "-c",
         std::string(CLIENT_CC) + " -std=c11 -pedantic -Wall -Wextra -Werror " CLIENT_SAN_FLAGS
                                  " -o " + exe + " " + src + " $(" CLIENT_PKG_CONFIG
                                  " --cflags --libs libtarvio)"});
}

bool namespaces_available(std::string *why)
{
    static int cached = -1;
    static std::string reason;
    if (cached < 0) {
        Result r = run_capture({NSRUN_SCRIPT, "--", "/bin/true"});
        cached = r.status == 0;
        reason = r.err.empty() ? "nsrun exited with status " + std::to_string(r.status) : r.err;
    }
    if (!cached && why)
        *why = reason;
    return cached;
}

// The minor number the kernel gives a DRM node of this name (cardN and
// renderDN are both N), or -1 for a name of another kind.
static int dri_minor(const std::string &name)
{
    for (const char *prefix : {"card", "renderD"}) {
        const size_t len = strlen(prefix);
        if (name.compare(0, len, prefix) != 0 || name.size() == len ||
            name.find_first_not_of("0123456789", len) != std::string::npos)
            continue;
        return std::stoi(name.substr(len));
    }
    return -1;
}

void Machine::with_dri_nodes(const std::vector<DriNode> &nodes)
{
    // libdrm takes a node's kind from its minor number (cardN or renderDN
    // under /dev/dri) and whether it is DRM from sysfs, never from its major.
    // A node of DRM's own major (226) opens only where a DRM driver runs, and
    // then is that machine's GPU; the virtual console memory devices (major
    // 7: vcs is 7:0, vcsa 7:128, vcsa1 7:129) open on any machine with
    // consoles, as root and as the user the node's mode lets in, and nothing
    // here reads or writes them.
    const int major = 7;
    with_dev = true;
    std::string lines;
    // Laid again, the nodes replace the earlier ones.
    fs::remove_all(root / "sysdevchar");
    fs::create_directories(root / "sysdevchar");
    for (const DriNode &n : nodes) {
        const int minor = dri_minor(n.numbers_of.empty() ? n.name : n.numbers_of);
        if (minor < 0)
            throw std::runtime_error("no DRM node numbers for " + n.name);
        const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
        char mode[8];
        snprintf(mode, sizeof mode, "%o", n.mode);
        lines += "dri/" + n.name + " c " + std::to_string(major) + " " +
                 std::to_string(minor) + " " + mode + " " + std::to_string(n.gid) + "\n";
        // What libdrm reads of a node: the DRM directory of its device.
        if (n.drm)
            fs::create_directories(root / "sysdevchar" / numbers / "device" / "drm" / n.name);
    }
    write("dev/.nodes", lines);
    dri_bind_ = (root / "sysdevchar").string() + ":/sys/dev/char";
}

Result Machine::run(const std::vector<std::string> &argv, const RunOptions &o)
{
    return run_capture(run_command(argv, o), limit_(o));
}

Result Machine::run(const std::vector<std::string> &argv, int timeout_s)
{
    RunOptions o;
    o.timeout_s = timeout_s;
    return run(argv, o);
}

void Machine::start_run_()
{
    if (fresh_logs)
        clear_logs();
}

std::string Machine::preload_list(const RunOptions &o, bool for_user) const
{
    std::string list;
    for (const auto *from : {&o.preload, &preload, &fake_preload_})
        for (const std::string &p : *from)
            list += (list.empty() ? "" : ":") + (for_user ? user_copy(p).string() : p);
    return list;
}

std::vector<std::string> Machine::run_command(const std::vector<std::string> &argv,
                                              const RunOptions &o)
{
    start_run_();
    return command_(argv, o, true);
}

std::vector<std::string> Machine::tool_command(const std::vector<std::string> &args,
                                               const RunOptions &o)
{
    std::vector<std::string> argv = {"/usr/bin/vestra-tarvio"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, o);
}

std::vector<std::string> Machine::command_(const std::vector<std::string> &argv,
                                           const RunOptions &o, bool preload_env)
{
    std::vector<std::string> cmd = {NSRUN_SCRIPT,
                                    "--scratch", (root / "scratch").string(),
                                    "--pci", pci().string(),
                                    "--stage", TARVIO_STAGE_DIR,
                                    "--usr", usr().string(),
                                    "--dmi", dmi().string(),
                                    "--cwd", workdir().string()};
    if (with_proc) {
        cmd.push_back("--proc");
        cmd.push_back(proc().string());
    }
    if (with_dev) {
        cmd.push_back("--dev");
        cmd.push_back(dev().string());
    }
    std::vector<std::string> all_binds = binds;
    if (!dri_bind_.empty())
        all_binds.push_back(dri_bind_);
    all_binds.insert(all_binds.end(), o.binds.begin(), o.binds.end());
    for (const auto &b : all_binds) {
        cmd.push_back("--bind");
        cmd.push_back(b);
    }
    std::vector<std::string> envs = fake_env_;
    std::string list = preload_list(o, false);
    if (!list.empty()) {
        if (preload_env)
            envs.push_back("LD_PRELOAD=" + list);
        // The preloads carry no sanitizer runtime of their own.
        envs.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    envs.insert(envs.end(), env.begin(), env.end());
    envs.insert(envs.end(), o.env.begin(), o.env.end());
    for (const auto &e : envs) {
        cmd.push_back("--env");
        cmd.push_back(e);
    }
    if (!path_env.empty()) {
        cmd.push_back("--path");
        cmd.push_back(path_env);
    }
    cmd.push_back("--");
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

Result Machine::tool(const std::vector<std::string> &args, const RunOptions &o)
{
    return run_capture(tool_command(args, o), limit_(o));
}

Result Machine::tool(const std::vector<std::string> &args, int timeout_s)
{
    RunOptions o;
    o.timeout_s = timeout_s;
    return tool(args, o);
}

Result Machine::client(const std::vector<std::string> &cmds, const std::string &program,
                       const std::string &library, const RunOptions &o)
{
    std::vector<std::string> argv = {program, library};
    argv.insert(argv.end(), cmds.begin(), cmds.end());
    return run(argv, o);
}

Result Machine::client(const std::vector<std::string> &cmds, const std::string &program,
                       const std::string &library, int timeout_s)
{
    RunOptions o;
    o.timeout_s = timeout_s;
    return client(cmds, program, library, o);
}

fs::path Machine::user_copy(const fs::path &path) const
{
    const std::string build = fs::path(TARVIO_STAGE_DIR).parent_path().string() + "/";
    if (path.string().rfind(build, 0) != 0)
        return path;
    fs::path copy = root / "for-user" / std::to_string(std::hash<std::string>{}(path.string())) /
                    path.filename();
    fs::create_directories(copy.parent_path());
    fs::copy(path, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return copy;
}

Result Machine::as_user(const std::vector<std::string> &args, const std::string &program,
                        const RunOptions &o)
{
    return run_capture(as_user_command(args, program, o), limit_(o));
}

Result Machine::as_user(const std::vector<std::string> &args, const std::string &program,
                        int timeout_s)
{
    RunOptions o;
    o.timeout_s = timeout_s;
    return as_user(args, program, o);
}

std::vector<std::string> Machine::as_user_command(const std::vector<std::string> &args,
                                                  const std::string &program, const RunOptions &o)
{
    start_run_();
    // The user reads the fixtures and appends to the fakes' logs.
    chmod(root.c_str(), 0755);
    std::vector<std::string> vars = fake_env_;
    vars.insert(vars.end(), env.begin(), env.end());
    vars.insert(vars.end(), o.env.begin(), o.env.end());
    std::vector<std::string> user_vars; // the drivers' directories, as copied
    for (const std::string &v : vars) {
        size_t eq = v.find('=');
        std::string name = v.substr(0, eq);
        auto ends = [&](const std::string &tail) {
            return name.size() > tail.size() &&
                   name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (eq == std::string::npos)
            continue;
        if (name == "LIBVA_DRIVERS_PATH" || name == "VDPAU_DRIVER_PATH")
            user_vars.push_back(name + "=" + user_copy(v.substr(eq + 1)).string());
        if (!ends("_LOG") && !ends("_CALLS"))
            continue;
        std::string path = v.substr(eq + 1);
        if (path.rfind(root.string() + "/", 0) != 0)
            continue;
        std::ofstream(path, std::ios::app).close();
        chmod(path.c_str(), 0666);
    }
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"};
    // Only the program gets the preloads: setpriv is a program of the host's
    // word size, which may not be theirs. What the user loads from the build
    // tree is copied into the machine first: the directories above the
    // build tree may be closed to other users.
    const std::string list = preload_list(o, true);
    // A program of another word size may run through qemu-user. Started
    // set-user-ID, the emulator is a secure-mode process itself, and its C
    // library drops LD_PRELOAD before the emulated program sees it; the
    // emulator's own variable hands the list on, and the emulated loader
    // then applies the same rules to it as a native one. Without an
    // emulator nothing reads that variable.
    if (!list.empty())
        argv.insert(argv.end(),
                    {"env", "LD_PRELOAD=" + list, "QEMU_SET_ENV=LD_PRELOAD=" + list});
    if (!user_vars.empty()) {
        if (list.empty())
            argv.push_back("env");
        argv.insert(argv.end(), user_vars.begin(), user_vars.end());
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return command_(argv, o, false);
}

Machine::TextAndJson Machine::text_and_json(const std::vector<std::string> &args,
                                            const RunOptions &o)
{
    TextAndJson b;
    b.text = tool(args, o);
    std::vector<std::string> with = args;
    with.insert(with.begin(), "--json");
    b.json = tool(with, o);
    EXPECT_EQ(b.json.status, b.text.status);
    const std::vector<std::string> said = lines_of(b.json.err);
    size_t at = 0;
    for (const std::string &line : lines_of(b.text.err)) {
        while (at < said.size() && said[at] != line)
            at++;
        EXPECT_LT(at, said.size()) << "not said with --json: " << line << "\n" << b.json.err;
        at++;
    }
    b.doc = json_of(b.json);
    return b;
}

} // namespace tarvio_test

namespace tarvio_test {

// A descriptor that polls readable once process pid has ended, or -1.
static int process_fd(int pid)
{
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Waits until path p exists, told by the kernel when its directory gains an
// entry; false when process pid ends first or timeout_ms pass.
static bool wait_for_path(const std::string &p, int pid, int timeout_ms)
{
    const int notes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notes < 0)
        return false;
    const int ended = process_fd(pid);
    bool found = false;
    if (inotify_add_watch(notes, fs::path(p).parent_path().c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
        const time_t deadline = time(nullptr) + (timeout_ms + 999) / 1000;
        // Watched first, looked at then: an entry made between the two is seen.
        while (!(found = access(p.c_str(), F_OK) == 0)) {
            const time_t now = time(nullptr);
            if (now >= deadline)
                break;
            struct pollfd fds[2] = {{notes, POLLIN, 0}, {ended, POLLIN, 0}};
            const int rc = poll(fds, ended >= 0 ? 2 : 1, (int)(deadline - now) * 1000);
            if (rc < 0 && errno != EINTR)
                break;
            if (ended >= 0 && (fds[1].revents & POLLIN))
                break;
            char buf[4096];
            while (read(notes, buf, sizeof buf) > 0) {
            }
        }
    }
    if (ended >= 0)
        close(ended);
    close(notes);
    return found;
}

// Asks process pid to end and waits for it, killing it after 2 seconds.
static void stop(int &pid)
{
    if (pid <= 0)
        return;
    const int ended = process_fd(pid);
    kill(pid, SIGTERM);
    struct pollfd p = {ended, POLLIN, 0};
    if (ended < 0 || poll(&p, 1, 2000) != 1)
        kill(pid, SIGKILL);
    if (ended >= 0)
        close(ended);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// The test's environment with each NAME=VALUE of envs set over it; built
// before fork for the same reason as the argument array.
static std::vector<char *> exec_env(const std::vector<std::string> &envs)
{
    std::vector<char *> env;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        size_t name_len = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const auto &set : envs)
            replaced = replaced || set.compare(0, name_len, *e, name_len) == 0;
        if (!replaced)
            env.push_back(*e);
    }
    for (const auto &set : envs)
        env.push_back(const_cast<char *>(set.c_str()));
    env.push_back(nullptr);
    return env;
}

static int spawn_quiet(const std::vector<std::string> &argv, const std::vector<std::string> &envs)
{
    std::vector<char *> args = exec_args(argv);
    std::vector<char *> env = exec_env(envs);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    return pid;
}

XServer::XServer(Kind kind, const std::string &log)
{
    if (kind == Kind::xvfb_cookie) {
        char tmpl[] = "/tmp/tarvio-xauth.XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return;
        close(fd);
        xauthority_ = tmpl;
    }
    // Each test process picks numbers from its own range so parallel tests
    // do not race for the same display.
    int base = 100 + (getpid() % 400) * 8;
    // The sockets' directory as an X server makes it, watched for the socket.
    if (mkdir("/tmp/.X11-unix", 01777) == 0)
        chmod("/tmp/.X11-unix", 01777);
    for (int n = base; n < base + 8; n++) {
        const std::string num = std::to_string(n);
        std::string sock = "/tmp/.X11-unix/X" + num;
        std::string lock = "/tmp/.X" + num + "-lock";
        if (access(sock.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
            continue;
        std::vector<std::string> argv = {"Xvfb", ":" + num, "-screen", "0", "640x480x24",
                                          "-nolisten", "tcp", "-noreset"};
        if (kind == Kind::xvfb_cookie) {
            // A fixed cookie does: only this test's clients ever see the file.
            if (run_capture({"xauth", "-q", "-f", xauthority_, "add", ":" + num, ".",
                             "0123456789abcdef0123456789abcdef"})
                    .status != 0)
                return;
            argv.insert(argv.end(), {"-auth", xauthority_});
        } else if (kind == Kind::refusing || kind == Kind::mute || kind == Kind::stalling) {
            argv = {"/usr/bin/python3", std::string(TARVIO_SOURCE_DIR) + "/tests/fakes/xserver/fake_x_server.py",
                    sock, kind == Kind::mute ? "mute" : kind == Kind::stalling ? "stall" : "refuse"};
            if (!log.empty())
                argv.push_back(log);
        }
        int pid = spawn_quiet(argv, {});
        if (pid > 0 && wait_for_path(sock, pid, 10000)) {
            pid_ = pid;
            num_ = n;
            return;
        }
        stop(pid);
    }
}

XServer::~XServer()
{
    stop(pid_);
    if (!xauthority_.empty())
        unlink(xauthority_.c_str());
}

Compositor::Compositor()
{
    char tmpl[] = "/tmp/tarvio-xdg.XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    runtime_dir_ = tmpl;
    chmod(tmpl, 0700);
    int pid = spawn_quiet({"weston", "--backend=headless-backend.so", "--socket=" + socket_,
                           "--idle-time=0"},
                          {"XDG_RUNTIME_DIR=" + runtime_dir_, "LD_PRELOAD=" WL_DRM_SHIM,
                           "TARVIO_WL_DRM_DEVICE=/dev/dri/renderD128"});
    if (pid > 0 && wait_for_path(runtime_dir_ + "/" + socket_, pid, 15000))
        pid_ = pid;
    else
        stop(pid);
}

Compositor::~Compositor()
{
    stop(pid_);
    if (!runtime_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(runtime_dir_, ec);
    }
}

std::vector<std::string> Compositor::env() const
{
    return {"XDG_RUNTIME_DIR=" + runtime_dir_, "WAYLAND_DISPLAY=" + socket_};
}

} // namespace tarvio_test
