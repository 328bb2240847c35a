// SPDX-License-Identifier: MIT
// What the status-report tests read of the tool's output, and the status
// report run through gpu_status_run, whose pauses are a parameter.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "exposition.h"
#include "harness.h"

namespace gpu_test {

// What the tool printed from the status report on (the device table before
// it is the CLI tests' business).
inline std::string report_of(const std::string &out)
{
    size_t at = out.find("number_device:");
    return at == std::string::npos ? "<no status report>\n" + out : out.substr(at);
}

// Runs gpu_status_run with args inside the machine: the status report as
// the tool makes it, whose pauses are logged to pause.log under the
// machine's root (m.file("pause.log")) instead of waited for. as_user: run
// by the ordinary user, as Machine::as_user runs a program.
inline tarvio_test::Result status_run(tarvio_test::Machine &m, const std::vector<std::string> &args,
                                      bool as_user = false)
{
    namespace fs = std::filesystem;
    const fs::path log = m.root / "pause.log";
    if (!fs::exists(log))
        m.write("pause.log", "", 0666);
    std::vector<std::string> argv = {"--pause-log", log.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!as_user) {
        argv.insert(argv.begin(), GPU_STATUS_RUN);
        return m.run(argv);
    }
    // A copy in the machine: the build tree may be closed to other users.
    const fs::path copy = m.root / "bin" / "gpu_status_run";
    if (!fs::exists(copy)) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(GPU_STATUS_RUN, copy);
        chmod(copy.parent_path().c_str(), 0755);
        chmod(copy.c_str(), 0755);
    }
    return m.as_user(argv, copy.string());
}

// The text report and the document of the same machine through
// gpu_status_run, checked as Machine::text_and_json checks the tool's: the
// same status, and the document's run says on standard error what the text
// run says, in the same order.
inline tarvio_test::Machine::TextAndJson status_text_and_json(tarvio_test::Machine &m)
{
    tarvio_test::Machine::TextAndJson b;
    b.text = status_run(m, {"-t"});
    b.json = status_run(m, {"--json", "-t"});
    EXPECT_EQ(b.json.status, b.text.status);
    const std::vector<std::string> said = tarvio_test::lines_of(b.json.err);
    size_t at = 0;
    for (const std::string &line : tarvio_test::lines_of(b.text.err)) {
        while (at < said.size() && said[at] != line)
            at++;
        EXPECT_LT(at, said.size()) << "not said with --json: " << line << "\n" << b.json.err;
        at++;
    }
    b.doc = tarvio_test::json_of(b.json);
    return b;
}

// The document and the metrics of one status run through gpu_status_run:
// both rendered from the same facts.
struct StatusMetrics {
    tarvio_test::Result run;
    nlohmann::json doc;
    std::string text;
    std::map<std::string, tarvio_test::Family> families;
};

inline StatusMetrics status_metrics(tarvio_test::Machine &m)
{
    StatusMetrics s;
    const std::string file = (m.root / "status.prom").string();
    s.run = status_run(m, {"--json", "--prometheus=" + file, "-t"});
    s.doc = tarvio_test::json_of(s.run);
    s.text = tarvio_test::slurp(file);
    s.families = tarvio_test::parse_exposition(s.text);
    return s;
}

// The labels of a device's figure.
inline std::map<std::string, std::string> at(const nlohmann::json &device, const char *label = nullptr,
                                             const char *value = nullptr)
{
    std::map<std::string, std::string> l{{"pci_address", device["pci_address"].get<std::string>()}};
    if (label)
        l[label] = value;
    return l;
}

} // namespace gpu_test
