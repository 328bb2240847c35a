// SPDX-License-Identifier: MIT
// The NVIDIA part of the status report, against a management library of our
// own laid at the library directory.

#include "gpu_machine.h"

using namespace tarvio_test;
using namespace gpu_test;

namespace {

// The path comes back in the expected text of the report, in the messages on stderr and as the
// document's "library" member, so the three are held to the same string.
const std::string lib_path = std::string(TARVIO_LIBDIR) + "/libnvidia-ml.so";

using Lib = Machine::Nvml;

// The script the library answers from, one line a query. The figures differ from one another where
// two could be mixed up: clock 0 against clock 2, or a draw of 75123 against a limit of 75000. The
// memory line gives total, free and used, where free is 1.5 MiB, so that rounding shows.
const std::string board = "count 2\n"
                          "name GeForce GTX 1050 Ti\n"
                          "clock 0 1392\n"
                          "clock 2 3504\n"
                          "maxclock 0 1911\n"
                          "maxclock 2 3505\n"
                          "util 37 12\n"
                          "memory 8589934592 1572864 8588361728\n"
                          "pcie_gen 3\n"
                          "pcie_width 16\n"
                          "pcie 0 1200\n"
                          "pcie 1 3400\n"
                          "fan 45\n"
                          "temp 0 61\n"
                          "power 75123\n"
                          "power_limit 75000\n"
                          "encoder 5 167000\n"
                          "decoder 9 167001\n";

// Lines of the report after the library was opened, by query.
const std::string name_line = ":: gpu_name:GeForce GTX 1050 Ti\n";
// Clock 0 of the script is the gpu clock and clock 2 the memory clock. The space before the
// newline of the two util lines is part of the text compared.
const std::string clock_lines = ":: gpu_clock_speed:1392\n"
                                ":: mem_clock_speed:3504\n"
                                ":: gpu_clock_speed_max:1911\n"
                                ":: mem_clock_speed_max:3505\n"
                                ":: gpu_util_rate:37 \n"
                                ":: mem_util_rate:12 \n";
// Whole mebibytes, rounded down: 1572864 bytes are 1.5 and shown as 1, 8588361728 are 8190.5 and
// shown as 8190. Free and used therefore add up to 8191 here, one less than the total.
const std::string memory_lines = ":: free_memory:1 (m)\n"
                                 ":: used_memory:8190 (m)\n"
                                 ":: total_memory:8192 (m)\n";
// Counter 0 of the throughput query is tx and counter 1 is rx; swapping them would exchange 1200
// and 3400.
const std::string pcie_lines = ":: cur_pcie_link_gen:3\n"
                               ":: cur_pcie_link_width:16\n"
                               ":: pcie_tx:1200\n"
                               ":: pcie_rx:3400\n";
const std::string fan_line = ":: fan_speed:45\n";
// Kept apart from its neighbours because the partial library has no temperature query, and that
// case leaves out this line alone.
const std::string temp_line = ":: gpu_temp:61\n";
// Both figures are expected as the library gives them, in milliwatts, with the draw above the
// limit left as it is.
const std::string power_lines = ":: power_draw:75123\n"
                                ":: power_draw_max:75000\n";
// One query gives both lines, so a failing encoder query takes the rate and the sampling period
// away together.
const std::string encoder_lines = ":: encoder_rate:5\n"
                                  ":: encoder_sampling:167000\n";
const std::string decoder_lines = ":: decoder_rate:9\n"
                                  ":: decoder_sampling:167001\n";

// The library's view: calls with their arguments, in order.
std::string calls(const std::string &h, bool temperature = true)
{
    // The handle h is written as the log shows it: "dev0", or "null" after a failed lookup. The 64
    // is the length passed for the name buffer. The log is compared whole, so a query added,
    // dropped or moved in the tool has to be changed here too.
    std::string s = "nvmlDeviceGetName " + h + " 64\n"
                    "nvmlDeviceGetClockInfo " + h + " 0\n"
                    "nvmlDeviceGetClockInfo " + h + " 2\n"
                    "nvmlDeviceGetMaxClockInfo " + h + " 0\n"
                    "nvmlDeviceGetMaxClockInfo " + h + " 2\n"
                    "nvmlDeviceGetUtilizationRates " + h + "\n"
                    "nvmlDeviceGetMemoryInfo " + h + "\n"
                    "nvmlDeviceGetCurrPcieLinkGeneration " + h + "\n"
                    "nvmlDeviceGetCurrPcieLinkWidth " + h + "\n"
                    "nvmlDeviceGetPcieThroughput " + h + " 0\n"
                    "nvmlDeviceGetPcieThroughput " + h + " 1\n"
                    "nvmlDeviceGetFanSpeed " + h + "\n";
    // A missing entry point leaves no trace in the log; the calls around it keep their order.
    if (temperature)
        s += "nvmlDeviceGetTemperature " + h + " 0\n";
    s += "nvmlDeviceGetPowerUsage " + h + "\n"
         "nvmlDeviceGetEnforcedPowerLimit " + h + "\n"
         "nvmlDeviceGetEncoderUtilization " + h + "\n"
         "nvmlDeviceGetDecoderUtilization " + h + "\n";
    return s;
}

// This piece belongs to the tool's standard output, while the three after it belong to the
// library's log.
const std::string opened = "open " + lib_path + " ok\n";
// The value the library sees at its start. run_case starts the tool with 500, so 10 appears only
// if the tool sets the variable before it calls nvmlInit.
const std::string init = "nvmlInit ESCDELAY=10\n";
// Index 0 is the one handle asked for, even when the count is 2.
const std::string counted = "nvmlDeviceGetCount\nnvmlDeviceGetHandleByIndex 0\n";
// Shutdown has to come before the unload, since its code lies in the library being unloaded.
const std::string closed = "nvmlShutdown\nunload\n";

// One state of the library and what the tool should make of it. The report, the messages and the
// log are given for a single board, and run_case repeats them for more.
struct Case {
    const char *what;
    Lib lib;
    std::string description;
    std::string report; // per NVIDIA device, without "GPU nvidia "
    // Standard error, also per NVIDIA device; empty means that nothing may be written there.
    std::string err;
    std::string log; // per NVIDIA device
};

// Runs the text report on a machine with the given number of boards and compares output, messages
// and library log whole. The expected texts are the case's, repeated once a board, because each
// board opens, queries and closes the library anew.
void run_case(const Case &c, int boards)
{
    SCOPED_TRACE(c.what);
    Machine m;
    // The bus number is a single digit put after a zero, so 0000:01:00.0 and 0000:02:00.0 for two
    // boards; more than nine would give malformed addresses.
    for (int i = 0; i < boards; i++)
        m.add_pci({"0000:0" + std::to_string(i + 1) + ":00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
    m.with_nvml(c.description, c.lib);
    m.env = {"ESCDELAY=500"};
    Result r = m.tool({"-t"});
    // A library that is absent or fails does not make the run fail, so 0 is expected in every
    // case.
    EXPECT_EQ(r.status, 0);
    std::string report = "number_device:" + std::to_string(boards) + " \n";
    std::string err, log;
    for (int i = 0; i < boards; i++) {
        // The closing "GPU nvidia" line follows a board's report even when that report ended
        // early.
        report += c.report + "GPU nvidia \n";
        err += c.err;
        log += c.log;
    }
    EXPECT_EQ(report_of(r.out), report);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(m.file("nvml.log"), log);
}

TEST(NvidiaReport, EveryQueryOfDeviceZeroForEachBoard)
{
    REQUIRE_NAMESPACE();
    // Two boards: the library reports two devices, and each board repeats
    // the report of device 0.
    run_case({"full report", Lib::full, board,
              opened + "gpu_numbers:2\n" + name_line + clock_lines + memory_lines + pcie_lines +
                  fan_line + temp_line + power_lines + encoder_lines + decoder_lines,
              "", init + counted + calls("dev0") + closed},
             2);
}

// Each case stops the report at another step, and the three expected texts shrink together.
// gpu_numbers stays at 2 with a single board, as it is the script's count and not the number of
// PCI devices.
TEST(NvidiaReport, FailuresOfTheLibrary)
{
    REQUIRE_NAMESPACE();
    // A failed handle or name query leaves a -debugfail line, while failed memory, fan and encoder
    // queries just leave their lines out; the calls after them are still made. When nvmlInit or
    // the count fails, the status is turned into text by nvmlErrorString, and shutdown and unload
    // still follow. A count of 0 is no error and asks for no such text.
    const Case cases[] = {
        {"failing queries", Lib::full,
         board + "fail nvmlDeviceGetHandleByIndex 2\nfail nvmlDeviceGetName 3\n"
                 "fail nvmlDeviceGetFanSpeed 3\nfail nvmlDeviceGetMemoryInfo 3\n"
                 "fail nvmlDeviceGetEncoderUtilization 3\n",
         // After a failed handle lookup the queries get a null handle.
         opened + "gpu_numbers:2\n-debugfail; nvmlDeviceGetHandleByIndex\n"
                  "-debugfail; nvmlDeviceGetName\n" +
             clock_lines + pcie_lines + temp_line + power_lines + decoder_lines,
         "", init + counted + calls("null") + closed},
        {"init fails", Lib::full, board + "fail nvmlInit 9\n", opened,
         "Impossible to initialize nvidia nvml : fake status 9\n",
         init + "nvmlErrorString 9\n" + closed},
        {"count fails", Lib::full, board + "fail nvmlDeviceGetCount 4\n", opened,
         "Impossible to get the number of devices : fake status 4\n",
         init + "nvmlDeviceGetCount\nnvmlErrorString 4\n" + closed},
        {"no device", Lib::full, "count 0\n", opened + "No GPU left to monitor.\n", "",
         init + "nvmlDeviceGetCount\n" + closed},
        {"no library", Lib::none, board, "no  " + lib_path + "  exist \n", "", ""},
        {"library cannot be loaded", Lib::garbage, board, "open " + lib_path + "  fail\n", "",
         ""},
        // Entry points the library lacks are named and never called.
        {"entry points missing", Lib::partial, board,
         opened + "gpu_numbers:2\n" + name_line + clock_lines + memory_lines + pcie_lines +
             fan_line + power_lines + encoder_lines + decoder_lines,
         lib_path + ": entry point nvmlDeviceGetTemperature not found\n" + lib_path +
             ": entry point nvmlShutdown not found\n",
         init + counted + calls("dev0", false) + "unload\n"},
    };
    for (const Case &c : cases)
        run_case(c, 1);
}

// The report's figures as data: every ":: name:value" line of the text is a
// member of the document with the same value (memory in bytes where the
// text shows whole mebibytes), and no figure is there that the text lacks;
// a report that ends early names the failing step with its status.
TEST(NvidiaReport, FiguresAsData)
{
    REQUIRE_NAMESPACE();
    // Single queries that fail are no error of the report: their figures are missing and failed
    // stays null. A failed handle lookup is one, although the queries after it still run.
    const struct {
        const char *what;
        Lib lib;
        std::string description;
        const char *failed; // the error's what, or null
        // A value of -1 leaves the code unchecked; 0 is checked, as for dlopen.
        int code;
        // Null leaves the message unchecked.
        const char *message;
    } cases[] = {
        {"full report", Lib::full, board, nullptr, 0, nullptr},
        {"failing queries", Lib::full,
         board + "fail nvmlDeviceGetName 3\nfail nvmlDeviceGetFanSpeed 3\n"
                 "fail nvmlDeviceGetMemoryInfo 3\nfail nvmlDeviceGetEncoderUtilization 3\n",
         nullptr, 0, nullptr},
        {"no handle", Lib::full, board + "fail nvmlDeviceGetHandleByIndex 2\n",
         "nvmlDeviceGetHandleByIndex", -1, nullptr},
        {"init fails", Lib::full, board + "fail nvmlInit 9\n", "nvmlInit", 9, "fake status 9"},
        {"count fails", Lib::full, board + "fail nvmlDeviceGetCount 4\n", "nvmlDeviceGetCount", 4,
         "fake status 4"},
        {"no device", Lib::full, "count 0\n", nullptr, 0, nullptr},
        {"no library", Lib::none, board, "access", ENOENT, "No such file or directory"},
        {"library cannot be loaded", Lib::garbage, board, "dlopen", 0, nullptr},
        {"entry points missing", Lib::partial, board, nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        m.with_nvml(c.description, c.lib);
        Machine::TextAndJson b = m.text_and_json({"-t"});
        const Result &text = b.text;
        EXPECT_EQ(b.json.status, 0);
        const nlohmann::json &doc = b.doc;
        ASSERT_TRUE(doc.is_object());
        ASSERT_EQ(doc["status"]["devices"].size(), 1u);
        nlohmann::json nv = doc["status"]["devices"][0]["nvidia"];
        EXPECT_EQ(nv["library"], lib_path);
        // The figures are rebuilt from the text run under the document's member names, so that the
        // two can be compared as whole objects.
        nlohmann::json from_text = nlohmann::json::object();
        for (const std::string &line : lines_of(report_of(text.out))) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The prefix is 12 characters long, hence the substr below.
            if (line.rfind("gpu_numbers:", 0) == 0)
                from_text["gpu_count"] = std::stoi(line.substr(12));
            if (line == "No GPU left to monitor.")
                from_text["gpu_count"] = 0;
            if (line.rfind(":: ", 0) != 0)
                continue;
            // The search starts behind the leading ":: ", whose own colons would match first. In
            // ":: fan_speed:45" it finds position 12, so the name is the 9 characters from 3 and
            // the value is "45".
            const size_t colon = line.find(':', 3);
            const std::string name = line.substr(3, colon - 3), value = line.substr(colon + 1);
            // The name is the one figure kept as a string. For the others stoull stops at the
            // first character that is no digit, so "8190 (m)" gives 8190 and "37 " gives 37.
            if (name == "gpu_name")
                from_text[name] = value;
            else if (value.find("(m)") != std::string::npos)
                from_text[name + "_bytes"] = std::stoull(value);
            else
                from_text[name] = std::stoull(value);
        }
        // A copy, because nv is still needed below for its error. Erasing a member that is absent
        // does nothing.
        nlohmann::json figures = nv;
        figures.erase("library");
        figures.erase("error");
        for (const char *mem : {"free_memory_bytes", "used_memory_bytes", "total_memory_bytes"})
            if (figures.contains(mem)) {
                // The shift rounds down as the text does: 8588361728 becomes 8190. Members left
                // out by a failed memory query are skipped by the check above.
                figures[mem] = figures[mem].get<uint64_t>() >> 20;
            }
        // Equality of whole objects fails on a member missing from either side, not just on a
        // differing value.
        EXPECT_EQ(figures, from_text);
        if (!c.failed) {
            EXPECT_FALSE(nv.contains("error")) << nv;
            continue;
        }
        EXPECT_EQ(nv["error"]["what"], c.failed) << nv;
        if (c.code >= 0) {
            EXPECT_EQ(nv["error"]["code"], c.code);
        }
        if (c.message) {
            EXPECT_EQ(nv["error"]["message"], c.message);
        }
    }
}

} // namespace

namespace {

// NVML's figures as metrics in base units, beside the document of the same
// run; a query that fails leaves its figure out.
TEST(NvidiaReport, FiguresAsMetrics)
{
    REQUIRE_NAMESPACE();
    // The document's member, the family and the labels that place it, and
    // the factor to the family's unit.
    const struct {
        const char *member, *family, *label, *value;
        // Examples from the board: 1392 MHz times 1e6 is 1.392e9 Hz, 37 percent times 0.01 is
        // 0.37, 167000 microseconds times 1e-6 is 0.167 s, and 75123 milliwatts times 1e-3 is
        // 75.123 W.
        double factor;
    } figures[] = {
        {"gpu_clock_speed", "frequency_hertz", "domain", "graphics", 1e6},
        {"mem_clock_speed", "frequency_hertz", "domain", "memory", 1e6},
        {"gpu_clock_speed_max", "frequency_max_hertz", "domain", "graphics", 1e6},
        {"mem_clock_speed_max", "frequency_max_hertz", "domain", "memory", 1e6},
        {"gpu_util_rate", "engine_busy_ratio", "engine", "gpu", 0.01},
        {"mem_util_rate", "engine_busy_ratio", "engine", "memory", 0.01},
        {"encoder_rate", "engine_busy_ratio", "engine", "encoder", 0.01},
        {"decoder_rate", "engine_busy_ratio", "engine", "decoder", 0.01},
        {"encoder_sampling", "engine_sampling_period_seconds", "engine", "encoder", 1e-6},
        {"decoder_sampling", "engine_sampling_period_seconds", "engine", "decoder", 1e-6},
        {"used_memory_bytes", "memory_used_bytes", "region", "vram", 1},
        {"total_memory_bytes", "memory_total_bytes", "region", "vram", 1},
        {"cur_pcie_link_gen", "pcie_link_generation", nullptr, nullptr, 1},
        {"cur_pcie_link_width", "pcie_link_width_lanes", nullptr, nullptr, 1},
        {"pcie_tx", "pcie_transmit_bytes_per_second", nullptr, nullptr, 1024},
        {"pcie_rx", "pcie_receive_bytes_per_second", nullptr, nullptr, 1024},
        {"fan_speed", "fan_speed_ratio", nullptr, nullptr, 0.01},
        {"gpu_temp", "temperature_celsius", nullptr, nullptr, 1},
        {"power_draw", "power_watts", nullptr, nullptr, 1e-3},
        {"power_draw_max", "power_limit_watts", nullptr, nullptr, 1e-3},
    };
    for (const std::string &description :
         {board, board + "fail nvmlDeviceGetFanSpeed 3\nfail nvmlDeviceGetMemoryInfo 3\n"
                         "fail nvmlDeviceGetEncoderUtilization 3\n"}) {
        SCOPED_TRACE(description);
        Machine m;
        m.add_pci({"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nvidia"});
        m.with_nvml(description);
        const StatusMetrics s = status_metrics(m);
        EXPECT_EQ(s.run.status, 0);
        ASSERT_TRUE(s.doc.is_object());
        const nlohmann::json &d = s.doc["status"]["devices"][0];
        const nlohmann::json &nv = d["nvidia"];
        // Counts the rows found in the document; without it the loop would also pass on a document
        // that had lost its figures. The second script takes away five of the 20 rows: the fan's,
        // used and total memory, and the encoder's two.
        size_t given = 0;
        for (const auto &fig : figures) {
            SCOPED_TRACE(fig.member);
            const std::string family = std::string("vestra_tarvio_") + fig.family;
            const auto l = at(d, fig.label, fig.value);
            // What the document lacks must be absent from the metrics too, rather than appear as
            // 0.
            if (!nv.contains(fig.member)) {
                EXPECT_TRUE(samples_of(s.families, family, l).empty());
                continue;
            }
            given++;
            EXPECT_DOUBLE_EQ(value_of(s.families, family, l), nv[fig.member].get<double>() * fig.factor);
        }
        // Every figure of the full board, less the failing queries' five.
        EXPECT_EQ(given, description == board ? 20u : 15u);
        EXPECT_PROMTOOL_ACCEPTS(s.text);
    }
}

} // namespace
