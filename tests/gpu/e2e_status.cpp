// SPDX-License-Identifier: MIT
// The status report (-t) as a user runs it: vendor dispatch and the JM
// driver's status file.

#include <string.h>

#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;

namespace {

const std::string jm_start = "----ZEL VOR GPU Top START---- \n";
const std::string jm_rule = "\t-----------------------\n";

TEST(GpuTop, EmptyTableGivesOneLine)
{
    REQUIRE_NAMESPACE();
    Machine m;
    Result r = m.tool({"-t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(report_of(r.out), "number_device:0 \n");
    EXPECT_EQ(r.err, "");
}

TEST(GpuTop, DispatchByVendorWithStatusFileInPieces)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.add_pci({"0000:02:00.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({"0000:03:00.0", 0x1234, 0x0001, 0x038000, ""}); // vendor without a monitor
    m.add_pci({"0000:04:00.0", 0x0731, 0x7200, 0x030200, "jmgpu"});
    // 250 bytes of lines of 30: pieces of 100, 100 and 50 start mid-line.
    std::string text;
    for (int i = 0; text.size() < 250; i++) {
        char line[48];
        snprintf(line, sizeof line, "status line %02d .............\n", i);
        text += line;
    }
    text.resize(250);
    text.back() = '\n';
    m.with_proc = true;
    m.write("proc/tarvio_0", text);

    Result r = m.tool({"--top"});
    EXPECT_EQ(r.status, 0);
    const std::string jm = jm_start + jm_rule + "\t" + text.substr(0, 100) + "\t" +
                           text.substr(100, 100) + "\t" + text.substr(200);
    EXPECT_EQ(report_of(r.out), "number_device:4 \n" + jm + "GPU intel to do  \n" + jm);
    EXPECT_EQ(r.err, "");
}

TEST(JmStatus, OddStatusFiles)
{
    REQUIRE_NAMESPACE();
    std::string nul_text = std::string(40, 'a') + '\0' + std::string(79, 'b') + "cdef\n";
    enum Kind { file, none, directory };
    const struct {
        const char *what;
        Kind kind;
        std::string content;
        std::string want;
    } cases[] = {
        {"empty file", file, "", jm_start + jm_rule},
        {"no status file", none, "", jm_start},
        // Reading a directory fails at once: the dump ends as at end of file.
        {"unreadable", directory, "", jm_start + jm_rule},
        // A NUL ends the text of its piece; the next piece prints in full.
        {"NUL byte", file, nul_text,
         jm_start + jm_rule + "\t" + std::string(40, 'a') + "\t" + std::string(20, 'b') + "cdef\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
        m.with_proc = true;
        if (c.kind == file)
            m.write("proc/tarvio_0", c.content);
        else if (c.kind == directory)
            fs::create_directories(m.proc() / "tarvio_0");
        Result r = m.tool({"-t"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(report_of(r.out), "number_device:1 \n" + c.want);
        EXPECT_EQ(r.err, "");
    }
}

// A machine with a device of every vendor with a monitor and one without:
// two Intel devices, the first as i915 lays it out, the second without
// RC6, its maximum unreadable, its minimum no number; a JM device whose
// status file holds jm_text.
void every_monitor(Machine &m, const std::string &jm_text)
{
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({"0000:01:00.0", 0x0731, 0x7200, 0x030000, "jmgpu"});
    m.add_pci({"0000:02:00.0", 0x8086, 0x56a0, 0x030000, "i915"});
    m.add_pci({"0000:03:00.0", 0x1234, 0x0001, 0x038000, ""}); // no monitor
    m.with_proc = true;
    m.write("proc/tarvio_0", jm_text);
    const fs::path card = "pci/0000:00:02.0/drm/card1";
    m.write(card / "gt_act_freq_mhz", "350\n");
    m.write(card / "gt_cur_freq_mhz", "400\n");
    m.write(card / "gt_min_freq_mhz", "300\n");
    m.write(card / "gt_max_freq_mhz", "1150\n");
    m.write(card / "power/rc6_residency_ms", "123456\n");
    m.write("pci/0000:00:02.0/drm/renderD128/dev", "226:128\n");
    const fs::path card2 = "pci/0000:02:00.0/drm/card0";
    m.write(card2 / "gt_act_freq_mhz", "0\n");
    m.write(card2 / "gt_cur_freq_mhz", "300\n");
    m.write(card2 / "gt_min_freq_mhz", "fast\n");
    fs::create_directories(m.root / card2 / "gt_max_freq_mhz");
}

// The status report as data on a machine of every vendor with a monitor:
// the JM status file's text whole, the Intel and amdgpu figures from the
// drivers' sysfs files (a missing file is a missing member), all Intel
// devices measured in one window, whose pause gpu_status_run logs.
TEST(GpuTop, StatusAsData)
{
    REQUIRE_NAMESPACE();
    Machine m;
    const std::string text = std::string(150, 'x') + "\n" + std::string(60, 'y') + "\n";
    every_monitor(m, text);

    Machine::TextAndJson b = status_text_and_json(m);
    const Result &t = b.text;
    EXPECT_EQ(b.json.status, 0);
    nlohmann::json doc = b.doc;
    ASSERT_TRUE(doc.is_object());
    const nlohmann::json &s = doc["status"];
    EXPECT_NE(report_of(t.out).find("number_device:" + std::to_string(s["device_count"].get<int>()) + " \n"),
              std::string::npos);
    EXPECT_EQ(s["device_count"], 4);
    // One window of a second for both Intel devices.
    EXPECT_EQ(count_of(m.file("pause.log"), "pause "), 1u) << m.file("pause.log");
    EXPECT_EQ(count_of(m.file("pause.log"), "pause 1000000\n"), 1u);
    EXPECT_GE(s["window_ms"].get<double>(), 0.0);
    ASSERT_EQ(s["devices"].size(), 3u) << s;
    nlohmann::json intel0 = s["devices"][0];
    EXPECT_EQ(intel0["pci_address"], "0000:00:02.0");
    EXPECT_EQ(intel0["device_id"], "5912");
    // The share out of RC6 depends on the window the clock measured; the
    // residency did not move, so the device was busy all of it.
    EXPECT_EQ(intel0["intel"]["busy_percent"], 100.0);
    intel0["intel"].erase("busy_percent");
    EXPECT_EQ(intel0["intel"], nlohmann::json({{"card", "card1"},
                                               {"act_freq_mhz", 350},
                                               {"cur_freq_mhz", 400},
                                               {"min_freq_mhz", 300},
                                               {"max_freq_mhz", 1150}}));
    // The JM status file's text, as the text report shows it in pieces.
    const nlohmann::json &jm = s["devices"][1];
    EXPECT_EQ(jm["vendor_id"], "0731");
    EXPECT_EQ(jm["jm"], nlohmann::json({{"text", text}}));
    EXPECT_NE(t.out.find("\t" + text.substr(0, 100) + "\t" + text.substr(100, 100) + "\t" +
                         text.substr(200)),
              std::string::npos);
    EXPECT_EQ(s["devices"][2]["intel"],
              nlohmann::json({{"card", "card0"}, {"act_freq_mhz", 0}, {"cur_freq_mhz", 300}}));

    // Without the status file, the failed open as data.
    fs::remove(m.proc() / "tarvio_0");
    doc = json_of(status_run(m, {"--json", "-t"}));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["status"]["devices"][1]["jm"]["error"],
              nlohmann::json({{"what", "/proc/tarvio_0"}, {"code", ENOENT}, {"message", strerror(ENOENT)}}));
}

TEST(GpuTop, AmdgpuSysfsFiguresAsData)
{
    REQUIRE_NAMESPACE();
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        nlohmann::json want; // null: no amdgpu member
    };
    const Case cases[] = {
        {"every file",
         {{"gpu_busy_percent", "42\n"},
          {"mem_info_vram_used", "268435456\n"},
          {"mem_info_vram_total", "8573157376\n"},
          {"mem_info_gtt_used", "33554432\n"},
          {"mem_info_gtt_total", "16777216000\n"}},
         {{"gpu_busy_percent", 42},
          {"vram_used_bytes", 268435456},
          {"vram_total_bytes", 8573157376ull},
          {"gtt_used_bytes", 33554432},
          {"gtt_total_bytes", 16777216000ull}}},
        {"memory only, one figure no number",
         {{"mem_info_vram_used", "1024"}, {"mem_info_vram_total", "-5\n"}, {"gpu_busy_percent", "250\n"}},
         {{"vram_used_bytes", 1024}}},
        {"no files", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci({"0000:0c:00.0", 0x1002, 0x73bf, 0x030000, "amdgpu"});
        for (const auto &f : c.files)
            m.write(fs::path("pci/0000:0c:00.0") / f.first, f.second);
        m.with_drm("");
        nlohmann::json doc = json_of(m.tool({"--json", "-t"}));
        ASSERT_TRUE(doc.is_object());
        const nlohmann::json &dev = doc["status"]["devices"][0];
        if (c.want.is_null())
            EXPECT_FALSE(dev.contains("amdgpu")) << dev;
        else
            EXPECT_EQ(dev["amdgpu"], c.want);
    }
}

// The Intel and JM figures as metrics, beside the document of the
// same run: base units, ratios for percentages, a figure the driver does
// not give absent.
TEST(GpuTop, StatusAsMetrics)
{
    REQUIRE_NAMESPACE();
    Machine m;
    every_monitor(m, "jm status\n");

    const StatusMetrics s = status_metrics(m);
    EXPECT_EQ(s.run.status, 0);
    ASSERT_TRUE(s.doc.is_object());
    const auto &f = s.families;
    const nlohmann::json &st = s.doc["status"];
    EXPECT_EQ(value_of(f, "vestra_tarvio_status_window_seconds"), st["window_ms"].get<double>() / 1000);
    EXPECT_EQ(samples_of(f, "vestra_tarvio_device_info").size(), 4u);
    ASSERT_EQ(st["devices"].size(), 3u);
    size_t intel_figures = 0;
    for (const nlohmann::json &d : st["devices"]) {
        SCOPED_TRACE(d.dump());
        if (d.contains("intel")) {
            const nlohmann::json &i = d["intel"];
            const std::pair<const char *, const char *> clocks[] = {
                {"act_freq_mhz", "vestra_tarvio_frequency_hertz"},
                {"cur_freq_mhz", "vestra_tarvio_frequency_requested_hertz"},
                {"min_freq_mhz", "vestra_tarvio_frequency_min_hertz"},
                {"max_freq_mhz", "vestra_tarvio_frequency_max_hertz"}};
            for (const auto &c : clocks) {
                const auto l = at(d, "domain", "graphics");
                if (!i.contains(c.first)) {
                    EXPECT_TRUE(samples_of(f, c.second, l).empty()) << c.second;
                    continue;
                }
                EXPECT_EQ(value_of(f, c.second, l), i[c.first].get<double>() * 1e6) << c.second;
                intel_figures++;
            }
            if (i.contains("busy_percent")) {
                EXPECT_EQ(value_of(f, "vestra_tarvio_engine_busy_ratio", at(d, "engine", "gt")),
                          i["busy_percent"].get<double>() / 100);
            } else {
                EXPECT_TRUE(samples_of(f, "vestra_tarvio_engine_busy_ratio", at(d)).empty());
            }
        }
        if (d.contains("jm")) {
            // Its status is text: no figure of it.
            for (const auto &family : f) {
                if (family.first != "vestra_tarvio_device_info") {
                    EXPECT_TRUE(samples_of(f, family.first, at(d)).empty()) << family.first;
                }
            }
        }
    }
    EXPECT_EQ(intel_figures, 6u);
    EXPECT_EQ(value_of(f, "vestra_tarvio_scrape_success"), 1);
    EXPECT_PROMTOOL_ACCEPTS(s.text);
}

} // namespace
