// SPDX-License-Identifier: MIT
// A simulated machine for end-to-end tests: fixture trees (PCI devices, files
// under /usr, /proc and /dev) in a temporary directory, laid over the real
// paths in a private mount namespace when a command runs (see nsrun.sh), and
// the fakes of tests/fakes wired in on demand.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pci_tree.h"

namespace tarvio_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1; // exit status, or 128+signal
    std::string out;
    std::string err;
};

// Runs argv with stdout and stderr captured; kills it after timeout_s.
Result run_capture(const std::vector<std::string> &argv, int timeout_s = 120);
// Runs the commands at the same time, each as run_capture does, all started
// and awaited by the calling thread: a test that wants runs side by side
// uses this rather than threads, since a fork in a threaded program now and
// then hangs the child under qemu-user (an i386 build on a kernel without
// 32-bit execution).
std::vector<Result> run_side_by_side(const std::vector<std::vector<std::string>> &argvs,
                                     int timeout_s = 120);

// True when the test programs run through an emulator (qemu-user, for an
// i386 build on a kernel without 32-bit execution or with
// tools/build-i386.sh --emulated, which says so in TARVIO_TESTS_EMULATED).
inline bool under_emulator()
{
    const char *e = getenv("TARVIO_TESTS_EMULATED");
    return e && *e == '1';
}

// True when nsrun.sh can get a mount namespace here; otherwise why not.
bool namespaces_available(std::string *why);

// The decoder library as the staged install holds it, where its clients
// load it from.
inline const std::string installed_library = std::string(TARVIO_LIBDIR) + "/libtarvio.so";

// The device table as the tool prints it: the column header, a rule, the
// rows and a rule again.
inline const std::string table_header =
    "Class_ID, VID:PID,  PCI,       kerneldriver,        vendor_name,          device_name  \n";
inline const std::string table_rule = std::string(104, '-') + " \n";
inline const std::string empty_table = table_header + table_rule + table_rule;

// The whole file, or "" when it cannot be read.
std::string slurp(const fs::path &p);
std::vector<std::string> lines_of(const std::string &text);
size_t count_of(const std::string &text, const std::string &what);

#define REQUIRE_NAMESPACE()                                                             \
    do {                                                                                \
        std::string why_;                                                               \
        if (!tarvio_test::namespaces_available(&why_))                                  \
            GTEST_SKIP() << "end-to-end test needs a private mount namespace: " << why_; \
    } while (0)

class XServer;
class Compositor;

// What one run is given besides the machine's own: nothing of it stays for
// the machine's next run.
struct RunOptions {
    std::vector<std::string> env;     // NAME=VALUE, after the machine's own
    std::vector<std::string> preload; // LD_PRELOAD, before the machine's own
    std::vector<std::string> binds;   // SRC:DST, after the machine's own
    int timeout_s = 0;                // 0: the machine's run_limit_s
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    fs::path root;

    fs::path pci() const { return root / "pci"; }
    fs::path usr() const { return root / "usr"; }
    fs::path proc() const { return root / "proc"; }
    fs::path dev() const { return root / "dev"; }
    // Stands for /sys/class/dmi/id; empty unless a test writes there, so the
    // firmware's product name is the test's, never the host's.
    fs::path dmi() const { return root / "dmi"; }
    // Working directory of the command; ../config is workdir()/../config.
    fs::path workdir() const { return root / "work" / "bin"; }

    void add_pci(const PciDev &d);
    // Writes a file, creating its directories; rel is relative to root. A
    // mode other than 0 replaces the file's permission bits.
    void write(const fs::path &rel, const std::string &content, mode_t mode = 0);
    // Hides /usr/<rel> from the command (overlay whiteout).
    void hide_usr(const fs::path &rel);
    // Puts something that is no regular file at rel (relative to root),
    // replacing what is there: kind "fifo" (no writer), "directory", or else
    // a symbolic link to the path kind (such as /dev/zero).
    void special(const fs::path &rel, const std::string &kind);

    struct DriNode {
        std::string name;            // under /dev/dri
        bool drm;                    // whether sysfs shows its numbers as a DRM device
        unsigned mode = 0;           // its permissions; 0: as mknod leaves them
        int gid = -1;                // its group; -1: root's
        std::string numbers_of = ""; // the node whose numbers it has; "": its own
    };
    // Lays the nodes under /dev/dri, in place of any laid before. Their minor
    // numbers are the kernel's (cardN and renderDN, N from 128, have minor
    // N), which libdrm reads their kind from since 2.4.116; a node of another
    // name has the numbers of the node numbers_of names. Their major is that
    // of a device that opens without a GPU (see with_dri_nodes). libdrm, and
    // so libva, accepts only those marked drm: sysfs shows
    // /sys/dev/char/MAJOR:N/device/drm/NAME for them.
    void with_dri_nodes(const std::vector<DriNode> &nodes);
    // The usual render node: /dev/dri/renderD128 that libva accepts.
    void with_render_node() { with_dri_nodes({{"renderD128", true}}); }

    // The contents of a file under root ("" when there is none).
    std::string file(const fs::path &rel) const;

    // The fakes, each answering from a description (see its source); calling
    // one again replaces the description. What they log lands under root:
    // va.log; vdpau.log (devices made and destroyed) and vdpau.calls;
    // nvml.log; drm.log and drm.calls.
    void with_va(const std::string &desc = "");
    void with_vdpau(const std::string &desc = "");
    enum class Nvml { full, partial, garbage, none };
    // The management library at the place the NVIDIA report loads it.
    void with_nvml(const std::string &desc, Nvml lib = Nvml::full);
    // The libdrm stand-in, preloaded.
    void with_drm(const std::string &desc);
    // A sparse file laid over /dev/mem holding 32-bit words at the given
    // physical addresses.
    void with_devmem(uint64_t size, const std::vector<std::pair<uint64_t, uint32_t>> &words,
                     mode_t mode = 0600);
    // An empty runtime directory: a session without a compositor.
    void with_runtime_dir();
    void with_x(const XServer &x);
    // The compositor's runtime directory and socket in place of any other.
    void with_compositor(const Compositor &c);
    // A dmidecode on PATH that runs script (sh).
    void with_dmidecode(const std::string &script);
    // The database: only the local file next to the tool, with rows.
    void db(const std::string &rows);
    // No database anywhere: the installed places hidden.
    void no_db();
    // Removes what the fakes (and the descriptor check) logged in earlier
    // runs.
    void clear_logs();

    // What every run of the machine gets besides the fakes: part of its
    // description, set up before its runs (a fixture's constructor, or a
    // test between runs when it changes the machine). What one run alone
    // gets is that run's RunOptions, which no run leaves behind.
    std::vector<std::string> env;   // NAME=VALUE, after the fakes' own
    std::vector<std::string> preload; // LD_PRELOAD, before the fakes' own
    std::vector<std::string> binds; // SRC:DST
    bool with_proc = false;         // lay proc() over /proc
    bool with_dev = false;          // lay dev() over /dev
    std::string path_env;           // PATH (empty: nsrun's default)
    bool fresh_logs = false;        // each run starts without what earlier runs logged (clear_logs)
    int run_limit_s = 120;          // a run's time limit where its options name none

    // Runs a command inside the simulated machine.
    Result run(const std::vector<std::string> &argv, const RunOptions &o = {});
    Result run(const std::vector<std::string> &argv, int timeout_s);
    // The command that run(argv, o) runs, the machine made ready for it, for
    // run_side_by_side.
    std::vector<std::string> run_command(const std::vector<std::string> &argv,
                                         const RunOptions &o = {});
    // Runs the installed tool (/usr/bin/vestra-tarvio of the staged install).
    Result tool(const std::vector<std::string> &args, const RunOptions &o = {});
    Result tool(const std::vector<std::string> &args, int timeout_s);
    // Runs a client program of the decoder library (tests/decoder): the
    // program is given the library's file, then cmds, which its source
    // explains.
    Result client(const std::vector<std::string> &cmds, const std::string &program = DECODER_CLIENT,
                  const std::string &library = installed_library, const RunOptions &o = {});
    Result client(const std::vector<std::string> &cmds, const std::string &program,
                  const std::string &library, int timeout_s);
    // The command that tool(args, o) runs, the machine made ready for it, for
    // run_side_by_side.
    std::vector<std::string> tool_command(const std::vector<std::string> &args,
                                          const RunOptions &o = {});
    // Runs program (a path inside the machine; by default the installed
    // tool) as the ordinary user 65534 without groups, with the preloads
    // given to program alone. The fixtures and the fakes' logs are made the
    // user's to read and write.
    Result as_user(const std::vector<std::string> &args,
                   const std::string &program = "/usr/bin/vestra-tarvio", const RunOptions &o = {});
    Result as_user(const std::vector<std::string> &args, const std::string &program, int timeout_s);
    // The command that as_user(args, program, o) runs, the machine made
    // ready for it, for run_side_by_side.
    std::vector<std::string> as_user_command(const std::vector<std::string> &args,
                                             const std::string &program = "/usr/bin/vestra-tarvio",
                                             const RunOptions &o = {});
    // Runs the tool with args, then with --json added, both with o: both
    // runs end with the same status, and the --json run says on standard
    // error what the text run says, in the same order (checked here); it may
    // say more, as the drivers asked for the decode capabilities do.
    struct TextAndJson {
        Result text, json;
        nlohmann::json doc; // json_of(json)
    };
    TextAndJson text_and_json(const std::vector<std::string> &args, const RunOptions &o = {});

private:
    // What every run does first (fresh_logs).
    void start_run_();
    std::vector<std::string> command_(const std::vector<std::string> &argv, const RunOptions &o,
                                      bool preload_env);
    // The LD_PRELOAD list of a run; for_user: with what lies in the build
    // tree copied where another user can read it (user_copy).
    std::string preload_list(const RunOptions &o, bool for_user) const;
    // A copy inside the machine of a file or directory of the build tree
    // (path itself when it lies elsewhere).
    fs::path user_copy(const fs::path &path) const;
    int limit_(const RunOptions &o) const { return o.timeout_s ? o.timeout_s : run_limit_s; }
    void set_env(const std::string &var, const std::string &value);
    std::vector<std::string> fake_env_;
    std::vector<std::string> fake_preload_;
    std::string dri_bind_; // the DRM nodes' sysfs directory over /sys/dev/char
};

// An X server for the length of a test. display() is ":N".
class XServer {
public:
    enum class Kind {
        xvfb,        // headless Xvfb, open to every local client
        xvfb_cookie, // Xvfb that lets in only clients with the cookie in xauthority()
        refusing,    // refuses every client, giving a reason with escape sequences
        mute,        // takes connections and never answers them
        stalling,    // lets the first connection in, then answers none (until "G")
    };
    // The last three are tests/fakes/xserver/fake_x_server.py, which appends a
    // line "setup NAME" to log (when given) for each connection setup it
    // reads, NAME the client's authorization protocol or "-".
    explicit XServer(Kind kind = Kind::xvfb, const std::string &log = "");
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    bool ok() const { return pid_ > 0; }
    std::string display() const { return ":" + std::to_string(num_); }
    // The authority file with the cookie of an xvfb_cookie server.
    std::string xauthority() const { return xauthority_; }

private:
    int num_ = -1;
    int pid_ = -1;
    std::string xauthority_;
};

// A headless Wayland compositor (weston) with its own runtime directory.
// Pass env() to the command: XDG_RUNTIME_DIR and WAYLAND_DISPLAY. It names
// /dev/dri/renderD128 as its DRM device (tests/fakes/wldrm), as a compositor
// on a GPU does; libva's Wayland display opens that node, so lay it
// (with_render_node).
class Compositor {
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;
    bool ok() const { return pid_ > 0; }
    std::vector<std::string> env() const;

private:
    std::string runtime_dir_;
    std::string socket_ = "tarvio-test-wl";
    int pid_ = -1;
};

#define REQUIRE_X(x)                                                            \
    do {                                                                        \
        if (!(x).ok())                                                          \
            GTEST_SKIP() << "Xvfb could not be started (is the xvfb package installed?)"; \
    } while (0)

// The document of a --json run: standard output must hold exactly one JSON
// document on one line (a failure is added otherwise); null when it does not
// parse. The installed schema must accept it: the documents of all the tests
// of the program's run are checked together at its end, and each one the
// schema refuses fails the run, named by its test.
nlohmann::json json_of(const Result &r);

// Compiles a C client program the way the library's documentation says,
// with this build's compiler (and sanitizer flags) and pkg-config pointed
// at the staged install only: a client built against the installed header.
Result build_installed_client(const std::string &src, const std::string &exe);
// The schema check itself: for each document, what the installed schema
// finds wrong with it, one line a fault ("" when it accepts it). Every
// document gets the reason when the check cannot run.
// definition: the name in the schema's $defs that each document must match;
// "" for the whole document of a run.
std::vector<std::string> schema_refusals(const std::vector<std::string> &documents,
                                         const std::string &definition = "");
// The documents of a run that writes one JSON document a line (the watch
// mode): each line parsed (null, and a failure, where one does not), and
// each checked at the end of the program's run as json_of's are, against the
// schema's $defs entry named definition.
std::vector<nlohmann::json> json_lines_of(const Result &r, const std::string &definition);

// The fixture pci.ids every Machine installs, so names do not depend on the
// host's database.
extern const char *const fixture_pci_ids;

} // namespace tarvio_test
