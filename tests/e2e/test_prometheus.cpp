// SPDX-License-Identifier: MIT
// --prometheus on simulated machines: the metrics carry the facts of the
// JSON document of the same run, promtool accepts them, the file is written
// whole or not at all, and Debian's node_exporter serves it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "exposition.h"

using namespace tarvio_test;
using nlohmann::json;

namespace {

// An AMD board that decodes H.264 and an Intel one that decodes more, with
// a size limit on one profile: the diagnosis warns that players pick the
// first by default.
void two_boards(Machine &m)
{
    m.add_pci({"0000:01:00.0", 0x1002, 0x6640, 0x030000, "amdgpu"});
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.write("pci/0000:01:00.0/drm/renderD128/dev", "226:128\n");
    m.write("pci/0000:02:00.0/drm/renderD129/dev", "226:129\n");
    Machine::DriNode a{"renderD128", true}, b{"renderD129", true};
    a.mode = b.mode = 0666;
    m.with_dri_nodes({a, b});
    m.with_va("node /dev/dri/renderD128\nprofile H264High VLD\n"
              "node /dev/dri/renderD129\nprofile H264High VLD\nprofile HEVCMain10 VLD\n"
              "surface HEVCMain10 MaxWidth=8192 MaxHeight=4320\nprofile AV1Profile0 VLD\n"
              "profile HEVCMain EncSlice EncSliceLP\n"
              "attrib HEVCMain EncSlice RTFormat=0x1 RateControl=0x6 MaxPictureWidth=4096 "
              "MaxPictureHeight=2304\nattrib HEVCMain EncSliceLP RTFormat=0x1 RateControl=0x10\n");
}

int level(const json &name)
{
    return name == "problem" ? 2 : name == "warning" ? 1 : 0;
}

int worst(const json &findings)
{
    int w = 0;
    for (const json &f : findings)
        w = std::max(w, level(f["level"]));
    return w;
}

// The labels a sample must carry: exactly these.
void expect_labels(const std::map<std::string, Family> &f, const std::string &name,
                   const std::map<std::string, std::string> &labels, double value)
{
    const std::vector<Sample> s = samples_of(f, name, labels);
    ASSERT_EQ(s.size(), 1u) << name;
    EXPECT_EQ(s[0].labels, labels) << name;
    EXPECT_EQ(s[0].value, value) << name;
}

// The metrics text without the samples of how long the run, its
// collectors and its status window took, which differ from run to run.
std::string without_duration(const std::string &text)
{
    std::string out;
    for (const std::string &line : lines_of(text))
        if (line.rfind("vestra_tarvio_scrape_duration_seconds ", 0) != 0 &&
            line.rfind("vestra_tarvio_collector_duration_seconds{", 0) != 0 &&
            line.rfind("vestra_tarvio_status_window_seconds ", 0) != 0)
            out += line + "\n";
    return out;
}

TEST(Prometheus, MetricsCarryTheFactsOfTheDocument)
{
    REQUIRE_NAMESPACE();
    Machine m;
    two_boards(m);
    const fs::path file = m.root / "textfile" / "vestra-tarvio.prom";
    fs::create_directories(file.parent_path());
    const Result r = m.tool({"--json", "--diagnose", "--prometheus=" + file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const json doc = json_of(r);
    ASSERT_TRUE(doc.is_object());
    const std::string text = slurp(file);
    const std::map<std::string, Family> f = parse_exposition(text);
    for (const auto &kv : f) {
        SCOPED_TRACE(kv.first);
        EXPECT_EQ(kv.first.rfind("vestra_tarvio_", 0), 0u);
        EXPECT_FALSE(kv.second.help.empty());
        EXPECT_TRUE(kv.second.type == "gauge" || kv.second.type == "counter") << kv.second.type;
        EXPECT_FALSE(kv.second.samples.empty());
    }

    ASSERT_EQ(doc["devices"].size(), 2u);
    EXPECT_EQ(samples_of(f, "vestra_tarvio_device_info").size(), 2u);
    for (const json &d : doc["devices"]) {
        std::map<std::string, std::string> l;
        for (const char *k : {"pci_address", "class", "vendor_id", "device_id", "driver",
                              "vendor_name", "device_name"})
            if (d.contains(k))
                l[k] = d[k];
        expect_labels(f, "vestra_tarvio_device_info", l, 1);
    }

    // Decoders and encoders: one info sample per record of the document's
    // member, with the sizes as gauges of the same labels.
    const struct {
        const char *member, *kind;
        size_t records, sized;
    } kinds[] = {{"decoders", "decoder", 4, 1}, {"encoders", "encoder", 2, 1}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.member);
        const json &records = doc[k.member];
        ASSERT_EQ(records.size(), k.records) << records;
        const std::string info = std::string("vestra_tarvio_") + k.kind + "_info";
        EXPECT_EQ(samples_of(f, info).size(), records.size());
        size_t sized = 0;
        for (const json &d : records) {
            std::map<std::string, std::string> l{{"api", d["api"]},
                                                 {"codec", d["codec"]},
                                                 {"profile", d["profile"]},
                                                 {"bit_depth", std::to_string(d["bit_depth"].get<int>())},
                                                 {"chroma", d["chroma"]}};
            if (!d["pci_address"].is_null())
                l["pci_address"] = d["pci_address"];
            if (d.contains("driver"))
                l["driver"] = d["driver"];
            if (d.contains("entrypoint")) {
                l["entrypoint"] = d["entrypoint"];
                std::string modes;
                for (const json &mode : d["rate_control"])
                    modes += (modes.empty() ? "" : ",") + mode.get<std::string>();
                if (!modes.empty())
                    l["rate_control"] = modes;
            }
            SCOPED_TRACE(d.dump());
            expect_labels(f, info, l, 1);
            for (const char *key : {"max_width", "max_height"}) {
                const std::string family =
                    std::string("vestra_tarvio_") + k.kind + "_" + key + "_pixels";
                if (d.contains(key))
                    expect_labels(f, family, l, d[key].get<double>());
                else
                    EXPECT_TRUE(samples_of(f, family, l).empty()) << family;
            }
            sized += d.contains("max_width");
        }
        EXPECT_EQ(sized, k.sized);
    }

    const json &dg = doc["diagnosis"];
    EXPECT_EQ(dg["verdict"], "warning");
    for (const json &d : dg["devices"]) {
        const std::string at = d["pci_address"];
        expect_labels(f, "vestra_tarvio_diagnosis_verdict", {{"pci_address", at}}, worst(d["findings"]));
        for (const json &finding : d["findings"])
            expect_labels(f, "vestra_tarvio_diagnosis_finding_level",
                          {{"pci_address", at}, {"finding", finding["id"]}}, level(finding["level"]));
    }
    const json &machine = dg["machine"]["findings"];
    EXPECT_EQ(value_of(f, "vestra_tarvio_diagnosis_machine_verdict"), worst(machine));
    EXPECT_EQ(worst(machine), 1) << machine; // the default device's warning
    for (const json &finding : machine)
        expect_labels(f, "vestra_tarvio_diagnosis_finding_level", {{"finding", finding["id"]}},
                      level(finding["level"]));

    EXPECT_EQ(value_of(f, "vestra_tarvio_scrape_success"), 1);
    EXPECT_GT(value_of(f, "vestra_tarvio_scrape_duration_seconds"), 0);
    // Status was not asked for.
    EXPECT_TRUE(samples_of(f, "vestra_tarvio_engine_busy_ratio").empty());
    EXPECT_PROMTOOL_ACCEPTS(text);
}

TEST(Prometheus, StandardOutputOrFileTheSameMetrics)
{
    REQUIRE_NAMESPACE();
    Machine m;
    two_boards(m);
    const fs::path file = m.root / "vestra-tarvio.prom";
    const Result to_file = m.tool({"--diagnose", "--prometheus=" + file.string()});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    const Result to_out = m.tool({"--prometheus", "--diagnose"});
    EXPECT_EQ(to_out.status, 0);
    EXPECT_EQ(to_out.err, to_file.err);
    EXPECT_NE(to_out.out.find("vestra_tarvio_decoder_info"), std::string::npos) << to_out.out;
    EXPECT_EQ(without_duration(to_out.out), without_duration(slurp(file)));
    // The reports that have no families add nothing to the metrics.
    const Result more = m.tool({"--prometheus", "--diagnose", "-u", "-a", "-d", "-l", "-q", "8086:5912"});
    EXPECT_EQ(without_duration(more.out), without_duration(to_out.out));
}

TEST(Prometheus, FailuresOfTheRun)
{
    REQUIRE_NAMESPACE();
    Machine m;
    two_boards(m);
    const std::string missing = (m.root / "none" / "vestra-tarvio.prom").string();
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {"both on standard output", {"--json", "--prometheus"}, "both write standard output"},
        {"no file named", {"--prometheus="}, "--prometheus=: no file named"},
        {"directory missing", {"--prometheus=" + missing}, "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = m.tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(m.root / "none"));
}

// FILE is reached as open(2) reaches it: through every link to the final
// target, which need not exist yet and is replaced in its own directory;
// the links stay links. Any name and any path that fits the system fits:
// nothing else is left beside the target.
TEST(Prometheus, FileThroughLinksAndLongNames)
{
    REQUIRE_NAMESPACE();
    Machine m;
    two_boards(m);
    const fs::path top = m.root / "files";
    const std::string longest(NAME_MAX, 'm');
    // Directories down to where FILE's path has the most bytes a path may
    // have, with a short name: no longer name fits beside it.
    fs::path deep = top / "deep";
    const size_t room = PATH_MAX - 1 - strlen("/m.prom");
    while (deep.string().size() < room)
        deep /= std::string(std::min<size_t>(200, room - deep.string().size() - 1), 'd');
    const std::string earlier = "# earlier metrics\n";
    const struct {
        const char *what;
        std::vector<std::pair<fs::path, std::string>> links; // link, what it says
        fs::path file, target;
        bool target_exists;
    } cases[] = {
        {"a link", {{top / "textfile/m.prom", (top / "state/m.prom").string()}},
         top / "textfile/m.prom", top / "state/m.prom", true},
        {"a chain of links, relative and absolute",
         {{top / "a/m.prom", "../b/m.prom"},
          {top / "b/m.prom", (top / "c/x.prom").string()},
          {top / "c/x.prom", "real.prom"}},
         top / "a/m.prom", top / "c/real.prom", true},
        {"a dangling link", {{top / "textfile/m.prom", "../state/new.prom"}},
         top / "textfile/m.prom", top / "state/new.prom", false},
        {"a name of NAME_MAX bytes", {}, top / longest, top / longest, true},
        {"a path of PATH_MAX bytes", {}, deep / "m.prom", deep / "m.prom", true},
    };
    ASSERT_EQ(cases[4].file.string().size(), (size_t)PATH_MAX - 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top);
        fs::create_directories(c.target.parent_path());
        if (c.target_exists) {
            std::ofstream(c.target) << earlier;
            ASSERT_EQ(slurp(c.target), earlier);
        }
        for (const auto &l : c.links) {
            fs::create_directories(l.first.parent_path());
            fs::create_symlink(l.second, l.first);
        }
        const Result r = m.tool({"--prometheus=" + c.file.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(c.target).rfind("# HELP vestra_tarvio_device_info ", 0), 0u)
            << slurp(c.target);
        for (const auto &l : c.links) {
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(l.first, ec).string(), l.second) << l.first << ": " << ec.message();
        }
        std::vector<fs::path> files;
        for (const auto &e : fs::recursive_directory_iterator(top))
            if (e.is_regular_file() && !e.is_symlink())
                files.push_back(e.path());
        EXPECT_EQ(files, std::vector<fs::path>{c.target});
    }
}

// The run killed while it writes the file: node_exporter finds the earlier
// file whole, or none, never part of the new one.
TEST(Prometheus, KilledMidwayLeavesNoPartialFile)
{
    REQUIRE_NAMESPACE();
    Machine m;
    two_boards(m);
    const fs::path dir = m.root / "textfile", file = dir / "vestra-tarvio.prom";
    fs::create_directories(dir);
    // The tool's runs only: the killing write is no part of the machine.
    RunOptions killed;
    killed.preload = {KILLWRITE_LIB};
    killed.env = {"KILLWRITE_DIR=" + dir.string()};
    const std::string earlier = "# HELP vestra_tarvio_scrape_success x\n"
                                "# TYPE vestra_tarvio_scrape_success gauge\n"
                                "vestra_tarvio_scrape_success 1\n";
    for (const bool had_one : {false, true}) {
        SCOPED_TRACE(had_one ? "over an earlier file" : "first run");
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (had_one)
            m.write("textfile/vestra-tarvio.prom", earlier);
        const Result r = m.tool({"--prometheus=" + file.string()}, killed);
        EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
        if (had_one)
            EXPECT_EQ(slurp(file), earlier);
        else
            EXPECT_FALSE(fs::exists(file));
        // What was written lies in the temporary file, cut short, under a
        // name the textfile collector does not read.
        std::vector<fs::path> others;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path() != file)
                others.push_back(e.path());
        ASSERT_EQ(others.size(), 1u);
        const std::string name = others[0].filename().string();
        EXPECT_EQ(name.rfind(".vestra-tarvio.", 0), 0u) << name;
        EXPECT_NE(name.substr(name.size() - 5), ".prom") << name;
        const std::string part = slurp(others[0]);
        EXPECT_FALSE(part.empty());
        EXPECT_NE(part.back(), '\n') << part;
    }
}

// GET path from 127.0.0.1:port; "" when nothing answers within 60 seconds.
std::string http_get(int port, const std::string &path)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit = {60, 0};
    std::string reply;
    if (s >= 0 && setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
        connect(s, (sockaddr *)&a, sizeof a) == 0) {
        const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(s, req.data(), req.size()) == (ssize_t)req.size()) {
            char buf[65536];
            ssize_t n;
            while ((n = read(s, buf, sizeof buf)) > 0)
                reply.append(buf, n);
        }
    }
    if (s >= 0)
        close(s);
    return reply;
}

// Debian's node_exporter with only the textfile collector, on loopback,
// for the length of a test. It is handed a socket that listens already (as
// systemd's socket activation does), so a request made at once waits in
// the socket's queue until node_exporter has started and answers it; should
// node_exporter end first, the socket goes with it and the request fails.
class NodeExporter {
public:
    static constexpr const char *program = "/usr/bin/prometheus-node-exporter";
    NodeExporter(const fs::path &dir, const fs::path &log)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 16) != 0 ||
            getsockname(listener, (sockaddr *)&a, &len) != 0) {
            if (listener >= 0)
                close(listener);
            return;
        }
        port_ = ntohs(a.sin_port);
        // Everything the child needs is made before the fork: it only
        // redirects and executes. The shell names the process the socket
        // belongs to, which node_exporter checks, and hands on its pid.
        const std::string textfile = "--collector.textfile.directory=" + dir.string();
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            // The first passed descriptor is 3, and it must survive exec.
            if (listener == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(listener, 3);
            execl("/bin/sh", "sh", "-c", "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\" \"$@\"",
                  program, "--web.systemd-socket", "--collector.disable-defaults",
                  "--collector.textfile", textfile.c_str(), (char *)nullptr);
            _exit(127);
        }
        if (fd >= 0)
            close(fd);
        close(listener);
    }
    ~NodeExporter()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The metrics page; "" when node_exporter does not serve it.
    std::string metrics() const
    {
        if (pid_ <= 0)
            return "";
        const std::string r = http_get(port_, "/metrics");
        if (r.rfind("HTTP/1.0 200", 0) == 0 || r.rfind("HTTP/1.1 200", 0) == 0)
            return r.substr(r.find("\r\n\r\n") + 4);
        return "";
    }

private:
    int port_ = -1;
    pid_t pid_ = -1;
};

TEST(Prometheus, NodeExporterServesTheFamilies)
{
    REQUIRE_NAMESPACE();
    if (access(NodeExporter::program, X_OK) != 0)
        GTEST_SKIP() << NodeExporter::program << " is not installed (Debian's prometheus-node-exporter package)";
    Machine m;
    two_boards(m);
    // As the package lays it out: the file in a directory of its own, a
    // link to it in the collector's.
    const fs::path dir = m.root / "textfile", file = m.root / "state" / "vestra-tarvio.prom";
    fs::create_directories(dir);
    fs::create_directories(file.parent_path());
    fs::create_symlink(file, dir / "vestra-tarvio.prom");
    const Result r = m.tool({"--diagnose", "--prometheus=" + file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    NodeExporter exporter(dir, m.root / "node_exporter.log");
    const std::string page = exporter.metrics();
    ASSERT_FALSE(page.empty()) << m.file("node_exporter.log");
    const std::map<std::string, Family> ours = parse_exposition(slurp(file));
    std::map<std::string, Family> served;
    // node_exporter's own families and ours; ours are read back as written.
    std::string mine;
    for (const std::string &line : lines_of(page))
        if (line.find("vestra_tarvio_") != std::string::npos)
            mine += line + "\n";
    served = parse_exposition(mine);
    for (const char *family : {"vestra_tarvio_device_info", "vestra_tarvio_decoder_info",
                               "vestra_tarvio_decoder_max_width_pixels",
                               "vestra_tarvio_diagnosis_verdict", "vestra_tarvio_scrape_success"}) {
        SCOPED_TRACE(family);
        ASSERT_TRUE(served.count(family)) << page;
        EXPECT_EQ(served.at(family).samples.size(), ours.at(family).samples.size());
        EXPECT_EQ(served.at(family).type, ours.at(family).type);
    }
    EXPECT_NE(page.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << page;
    // The file's age shows through the link, for alerts on stale metrics.
    const std::string mtime = "node_textfile_mtime_seconds{file=\"" + (dir / "vestra-tarvio.prom").string() + "\"} ";
    const size_t at = page.find(mtime);
    ASSERT_NE(at, std::string::npos) << page;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ((time_t)strtod(page.c_str() + at + mtime.size(), nullptr), st.st_mtime);
}

} // namespace

namespace {

// The shipped units as systemd reads them, and the layout their account and
// files make: the service writes a file that exists from the start and is
// the account's to replace, and links node_exporter's directory to it.
TEST(Prometheus, ShippedUnitsAndLayout)
{
    REQUIRE_NAMESPACE();
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    const std::string units = std::string(TARVIO_STAGE_DIR) + TARVIO_SYSTEMDUNITDIR "/";
    const std::string service = units + "vestra-tarvio-prometheus.service";
    Machine m;
    // Inside the machine /usr/bin/vestra-tarvio is the staged tool that
    // the service names.
    const Result v = m.run({"systemd-analyze", "verify", "--man=no", service,
                            units + "vestra-tarvio-prometheus.timer"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out + v.err, "");

    const std::string unit = slurp(service);
    const std::string flag = "--prometheus=";
    const size_t at = unit.find(flag);
    ASSERT_NE(at, std::string::npos) << unit;
    const std::string written = unit.substr(at + flag.size(), unit.find(' ', at) - at - flag.size());
    EXPECT_NE(unit.find("\nExecStartPre=-+/bin/ln -sfn " + written +
                        " /var/lib/prometheus/node-exporter/vestra-tarvio.prom\n"),
              std::string::npos)
        << unit;

    const fs::path root = m.root / "sysroot";
    fs::create_directories(root / "etc");
    for (const char *f : {"passwd", "group", "shadow", "gshadow"})
        if (fs::exists(fs::path("/etc") / f))
            fs::copy_file(fs::path("/etc") / f, root / "etc" / f);
    const Result u = run_capture({"systemd-sysusers", "--root=" + root.string(),
                                  std::string(TARVIO_STAGE_DIR) + "/usr/lib/sysusers.d/vestra-tarvio.conf"});
    ASSERT_EQ(u.status, 0) << u.err;
    const Result t = run_capture({"systemd-tmpfiles", "--create", "--root=" + root.string(),
                                  std::string(TARVIO_STAGE_DIR) + "/usr/lib/tmpfiles.d/vestra-tarvio.conf"});
    ASSERT_EQ(t.status, 0) << t.err;
    const fs::path target = root / written.substr(1);
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    struct stat file_st, dir_st;
    ASSERT_EQ(stat(target.c_str(), &file_st), 0);
    ASSERT_EQ(stat(target.parent_path().c_str(), &dir_st), 0);
    const std::string passwd = slurp(root / "etc/passwd");
    const std::string account = "_vestra-tarvio:x:" + std::to_string(dir_st.st_uid) + ":";
    EXPECT_NE(passwd.find(account), std::string::npos) << passwd;
    EXPECT_NE(dir_st.st_uid, 0u);
    EXPECT_EQ(file_st.st_uid, dir_st.st_uid);
    EXPECT_EQ(dir_st.st_mode & 0777, 0755u);
}

// The words of a unit's setting (none of these quote).
std::vector<std::string> words_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string staged_service()
{
    return std::string(TARVIO_STAGE_DIR) + TARVIO_SYSTEMDUNITDIR "/vestra-tarvio-prometheus.service";
}

// systemd's own rating of the service's sandbox.
TEST(Prometheus, ServiceExposureAtMostTwo)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    const Result r = run_capture({"systemd-analyze", "security", "--offline=true", staged_service()});
    if (r.status != 0 && r.err.find("--offline") != std::string::npos)
        GTEST_SKIP() << "this systemd-analyze rates no unit files (no --offline): " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string overall = "Overall exposure level for vestra-tarvio-prometheus.service: ";
    const size_t at = r.out.find(overall);
    ASSERT_NE(at, std::string::npos) << r.out;
    char *end = nullptr;
    const double exposure = strtod(r.out.c_str() + at + overall.size(), &end);
    ASSERT_NE(end, r.out.c_str() + at + overall.size()) << r.out;
    EXPECT_LE(exposure, 2.0) << r.out;
}

// The system calls a SystemCallFilter= list allows, as systemd reads it:
// names, and groups that systemd-analyze expands.
std::set<std::string> system_calls(const std::string &item)
{
    if (item[0] != '@')
        return {item};
    const Result r = run_capture({"systemd-analyze", "syscall-filter", "--no-pager", item});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> calls;
    const std::vector<std::string> lines = lines_of(r.out);
    for (size_t i = 1; i < lines.size(); i++) {
        const size_t from = lines[i].find_first_not_of(' ');
        if (from == std::string::npos || lines[i][from] == '#')
            continue;
        const std::set<std::string> more = system_calls(lines[i].substr(from));
        calls.insert(more.begin(), more.end());
    }
    EXPECT_FALSE(calls.empty()) << item;
    return calls;
}

// The service's command line runs under the system-call filter and the
// write-execute ban of its unit, as systemd installs them, and writes the
// metrics it writes without them: what it and the drivers it loads call is
// allowed. Where systemd is not the init process, a helper installs the
// filter with libseccomp.
TEST(Prometheus, ServiceRunsUnderItsSystemCallFilter)
{
    REQUIRE_NAMESPACE();
    if (!*SYSCALL_FILTER_EXEC)
        GTEST_SKIP() << "built without libseccomp's headers (Debian's libseccomp-dev)";
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    std::vector<std::string> filters, exec_start;
    std::string error_number, deny_write_execute;
    for (const std::string &line : lines_of(slurp(staged_service()))) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "SystemCallFilter")
            filters.push_back(value);
        else if (key == "SystemCallErrorNumber")
            error_number = value;
        else if (key == "MemoryDenyWriteExecute")
            deny_write_execute = value;
        else if (key == "ExecStart")
            exec_start = words_of(value);
    }
    // An allow list first, which systemd widens by @default; lists after
    // it add to it or, with ~, take from it.
    ASSERT_FALSE(filters.empty());
    ASSERT_NE(filters[0][0], '~') << filters[0];
    EXPECT_EQ(error_number, "EPERM"); // the helper's
    EXPECT_EQ(deny_write_execute, "yes");
    std::set<std::string> allowed = system_calls("@default");
    for (const std::string &f : filters) {
        const bool deny = f[0] == '~';
        for (const std::string &item : words_of(deny ? f.substr(1) : f))
            for (const std::string &call : system_calls(item)) {
                if (deny)
                    allowed.erase(call);
                else
                    allowed.insert(call);
            }
    }
    EXPECT_EQ(allowed.count("ioctl"), 1u);
    EXPECT_EQ(allowed.count("setrlimit"), 0u);

    // Boards whose status the run reads from files: Intel's sysfs, NVML,
    // the JM driver's /proc file.
    Machine m;
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.write("pci/0000:02:00.0/drm/renderD128/dev", "226:128\n");
    Machine::DriNode node{"renderD128", true};
    node.mode = 0666;
    m.with_dri_nodes({node});
    m.with_va("node /dev/dri/renderD128\nprofile H264High VLD\nprofile HEVCMain10 VLD\n");
    m.add_pci({"0000:03:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.with_nvml("count 1\nname GeForce GTX 1050 Ti\nclock 0 1392\nutil 37 12\nfan 45\n");
    m.add_pci({"0000:04:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.with_proc = true;
    m.write("proc/tarvio_0", "status line\n");
    std::string names;
    for (const std::string &call : allowed)
        names += call + "\n";
    m.write("allowed", names);
    const std::vector<std::string> filtered = {SYSCALL_FILTER_EXEC, "--deny-write-execute",
                                               (m.root / "allowed").string()};

    // The service's command line with the metrics file in the machine.
    ASSERT_GE(exec_start.size(), 2u);
    EXPECT_EQ(exec_start[0], "/usr/bin/vestra-tarvio");
    const std::string flag = "--prometheus=";
    std::vector<std::string> command = exec_start;
    for (std::string &word : command)
        if (word.rfind(flag, 0) == 0)
            word = flag + (m.root / "free.prom").string();
    const Result free = m.run(command);
    EXPECT_TRUE(free.status == 0 || free.status == 2) << free.err;
    for (std::string &word : command)
        if (word.rfind(flag, 0) == 0)
            word = flag + (m.root / "filtered.prom").string();
    command.insert(command.begin(), filtered.begin(), filtered.end());
#ifdef __SANITIZE_ADDRESS__
    // The leak checker stops the threads with ptrace, which the filter
    // refuses as the service's does; the run without it checks for leaks.
    m.env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    const Result r = m.run(command);
    EXPECT_EQ(r.status, free.status) << r.err;
    EXPECT_EQ(r.err, free.err);
    const std::string text = slurp(m.root / "filtered.prom");
    for (const char *family : {"vestra_tarvio_decoder_info{", "vestra_tarvio_fan_speed_ratio{",
                               "vestra_tarvio_scrape_success 1\n"})
        EXPECT_NE(text.find(family), std::string::npos) << family << "\n" << text;
    EXPECT_EQ(without_duration(text), without_duration(slurp(m.root / "free.prom")));

    // The helper's filter is in force: what the unit leaves out fails.
    const std::vector<std::string> refused[] = {
        {"/usr/sbin/chroot", "/", "/bin/true"},
        {"/usr/bin/python3", "-c",
         "import mmap; mmap.mmap(-1, 4096, prot=mmap.PROT_WRITE | mmap.PROT_EXEC)"},
    };
    for (const auto &argv : refused) {
        SCOPED_TRACE(argv[0]);
        const Result allowed_run = m.run(argv);
        EXPECT_EQ(allowed_run.status, 0) << allowed_run.err;
        std::vector<std::string> under = filtered;
        under.insert(under.end(), argv.begin(), argv.end());
        const Result refused_run = m.run(under);
        EXPECT_NE(refused_run.status, 0);
        EXPECT_NE(refused_run.err.find("Operation not permitted"), std::string::npos) << refused_run.err;
    }
}

} // namespace
