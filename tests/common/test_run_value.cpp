// SPDX-License-Identifier: MIT
// The run value: the driver collectors' part as it crosses from the child
// (written, read back, refused when it is not a reply of ours), and the
// document, metrics and exit status rendered from hand-built values.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child/child_facts.h"
#include "render/run_render.h"

namespace {

// Fills one driver part by hand and puts it to three uses: a round trip through the encoder and
// decoder, refusals of spoilt copies, and rendering into the JSON document, the metrics and the
// exit status. full_part() is the common source, and value_with() wraps a part in a RunValue for
// the render tests. The scanned devices are shared by all of them: decoding checks addresses and
// render nodes against that list, so full_part() has to name a device in it, with that device's
// own node.
PciDeviceRecord device(const char *address, const char *node)
{
    PciDeviceRecord d{};
    d.address = address;
    d.render_node = node;
    d.driver = "i915";
    d.base.vendor_id = 0x8086;
    d.base.device_id = 0x5912;
    d.base.device_class = 0x030000;
    return d;
}

// The first device is the one full_part() reports on. The second lends its node to a refusal case:
// renderD129 was scanned, yet it is wrong for 0000:00:02.0.
const std::vector<PciDeviceRecord> scanned = {device("0000:00:02.0", "/dev/dri/renderD128"),
                                              device("0000:01:00.0", "/dev/dri/renderD129")};

// Only a finding that is not ok carries a why and a remedy, so full_part() sends both shapes
// through the encoder.
Finding finding(const char *id, Finding::Level level)
{
    Finding f;
    f.id = id;
    f.level = level;
    f.seen = {{"node", "/dev/dri/renderD128"}, {"group", "render"}};
    if (level != Finding::ok) {
        f.why = "why";
        f.remedy = "remedy";
    }
    return f;
}

// A part with every member and list filled, as a child of a run with
// every option sends it.
DriverPart full_part()
{
    DriverPart p;
    // One record is filled once and then copied: as it stands for the first decoder, without its
    // place for the second, and with encoder members added for the encoder.
    CapabilityRecord r;
    r.pci_address = "0000:00:02.0";
    r.render_node = "/dev/dri/renderD128";
    r.driver = "fake VA driver";
    r.api = "VA-API";
    r.codec = "H.264";
    r.profile = "High";
    r.chroma = "4:2:0";
    r.bit_depth = 8;
    r.max_width = 4096;
    r.max_height = 2304;
    p.decoders = CapabilityFacts{};
    p.decoders->records = {r};
    // A decoder tied to no device. Address and node are cleared together, because a node without
    // an address is refused on decoding. The document shows the address of this record as null.
    CapabilityRecord unplaced = r;
    unplaced.pci_address.clear();
    unplaced.render_node.clear();
    unplaced.api = "VDPAU";
    p.decoders->records.push_back(unplaced);
    p.encoders = CapabilityFacts{};
    p.encoders->call = "tarvio_encoders";
    p.encoders->encoding = true;
    // Set only after the decoders have taken their copies: an entry point on a decoder record is
    // refused.
    r.entrypoint = "low-power";
    r.rate_control = {"CBR", "VBR"};
    p.encoders->records = {r};

    VdpauFacts v;
    v.outcome = VdpauFacts::reported;
    v.have_api = v.have_info = true;
    v.api_version = 1;
    v.information = "fake VDPAU";
    v.video_surfaces = {{"420", 4096, 4096, false, {"NV12", "YV12"}, {}, true}};
    v.output_surfaces = {{"B8G8R8A8", 8192, 8192, true, {"Y8U8V8A8"}, {"A4I4"}, true}};
    v.decoders = {{7, "H264_HIGH", 51, 65536, 4096, 4096}};
    v.features = {"DEINTERLACE_TEMPORAL"};
    v.parameters = {{"CHROMA_TYPE", true, 0, false, 0, 0, true}};
    v.attributes = {{"BRIGHTNESS", true, 2, true, 0xbf800000u, 0x3f800000u, true}};
    p.vdpau = v;

    VaReportFacts a;
    a.initialised = true;
    a.major = 1;
    a.minor = 20;
    a.vendor_asked = a.have_vendor = true;
    a.vendor = "fake VA driver";
    a.listing = true;
    VaReportFacts::Pair pair{3, VAProfileH264High, VAEntrypointVLD, {}, true};
    // The limit is stored as a VA surface attribute; the rendered document is expected to show it
    // as max_width 4096 of the pair.
    pair.limits.limits = {{VASurfaceAttribMaxWidth, 4096, true}};
    a.pairs = {pair};
    p.vaapi = a;

    SelfTestFacts t;
    t.reached = SelfTestFacts::Stage::finished;
    t.library = "/usr/lib/x86_64-linux-gnu/libtarvio.so";
    SelfTestFacts::Answer answer;
    // Family and label are filled in by the lookup, since decoding refuses a family that is no
    // question of the self-test. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_TRUE(selftest_question("MPEG2", &answer.family, &answer.label));
    answer.answered = true;
    answer.result = 2;
    answer.text = "MPEG2_MAIN,MPEG2_SIMPLE";
    answer.during = {"printed\n", ""};
    t.answers = {answer};
    t.time_ms = 1.5;
    p.selftest = t;

    Diagnosis d;
    DeviceDiagnosis dev;
    dev.address = "0000:00:02.0";
    dev.driver = "i915";
    dev.render_node = "/dev/dri/renderD128";
    dev.vendor_id = 0x8086;
    dev.device_id = 0x5912;
    dev.decodes = {{"VA-API", {"H.264", "HEVC"}}};
    // The warning is the worst level in this part. The render tests rest on it: the verdict is
    // "warning", the device's verdict metric is 1 and the exit status stays 0.
    dev.findings = {finding("render_node", Finding::ok), finding("va_driver", Finding::warning)};
    d.devices = {dev};
    d.machine = {finding("session", Finding::ok)};
    p.diagnosis = d;
    p.health = {{"decoders", true, 0.25}, {"vaapi", true, 0.5}};
    return p;
}

TEST(DriverPart, WhatTheChildWritesReadsBackTheSame)
{
    const std::string wire = driver_part_encode(full_part());
    DriverPart back;
    std::string refused;
    ASSERT_TRUE(driver_part_decode(wire, scanned, &back, &refused)) << refused;
    // The parts are compared through their encoding: a value the decoder changed or lost on the
    // way shows as a difference between the two texts.
    EXPECT_EQ(driver_part_encode(back), wire);
    // Static texts come back as the tool's own.
    ASSERT_TRUE(back.encoders);
    EXPECT_STREQ(back.encoders->call, "tarvio_encoders");
    ASSERT_EQ(back.selftest->answers.size(), 1u);
    EXPECT_STREQ(back.selftest->answers[0].label, "--3-test");
}

// What a driver writing into the pipe may send instead: each is refused
// whole, saying where.
TEST(DriverPart, RepliesThatAreNotOursAreRefused)
{
    using Edit = std::function<void(Json &)>;
    // Each edit spoils one thing in an otherwise good reply, and the refusal is a fragment looked
    // for in the message. Where the fragment holds a path, such as
    // reply.decoders.records[0].pci_address, the place is checked too.
    const struct {
        const char *what;
        Edit edit;
        const char *refusal;
    } cases[] = {
        {"a device nobody scanned",
         [](Json &j) { j["decoders"]["records"][0]["pci_address"] = "evil"; },
         "reply.decoders.records[0].pci_address names no device of the scan"},
        {"another device's node",
         [](Json &j) { j["decoders"]["records"][0]["render_node"] = "/dev/dri/renderD129"; },
         "is not the device's render node"},
        {"a node of no device",
         [](Json &j) { j["decoders"]["records"][1]["render_node"] = "/dev/dri/renderD128"; },
         "names a node of no device"},
        {"an interface no table names",
         [](Json &j) { j["decoders"]["records"][0]["api"] = "Vulkan\n# TYPE x gauge"; },
         "a name no table knows"},
        {"an entry point on a decoder",
         [](Json &j) { j["decoders"]["records"][0]["entrypoint"] = "low-power"; },
         "belongs to no decoder"},
        {"a rate-control mode no table names",
         [](Json &j) { j["encoders"]["records"][0]["rate_control"][0] = "FAST"; },
         "holds a name no table knows"},
        {"a width past 32 bits", [](Json &j) { j["decoders"]["records"][0]["max_width"] = 1ll << 33; },
         "max_width is out of range"},
        {"a negative width", [](Json &j) { j["decoders"]["records"][0]["max_width"] = -1; },
         "max_width is out of range"},
        {"a code that is no error", [](Json &j) { j["decoders"]["code"] = 5; }, "code is out of range"},
        {"a text for a truth", [](Json &j) { j["vaapi"]["initialised"] = "yes"; },
         "reply.vaapi.initialised is no boolean"},
        {"a stage past the last", [](Json &j) { j["selftest"]["reached"] = 99; }, "out of range"},
        {"a question the self-test never asks",
         [](Json &j) { j["selftest"]["answers"][0]["family"] = "AV1"; }, "no question of the self-test"},
        {"a diagnosed device nobody scanned",
         [](Json &j) { j["diagnosis"]["devices"][0]["address"] = "0000:09:00.0"; },
         "names no device of the scan"},
        {"a finding's name without its value",
         [](Json &j) { j["diagnosis"]["machine"][0]["seen"].push_back("x"); },
         "a name without its value"},
        {"a level past problem", [](Json &j) { j["diagnosis"]["machine"][0]["level"] = 3; },
         "out of range"},
        {"a collector of no name", [](Json &j) { j["health"][0]["name"] = "scrape"; },
         "names no collector"},
        {"an endless duration", [](Json &j) { j["health"][0]["seconds"] = 1e300; }, "out of range"},
        {"a member missing", [](Json &j) { j["vdpau"].erase("features"); },
         "reply.vdpau.features is missing"},
        {"another format", [](Json &j) { j["format"] = 2; }, "reply of another format"},
        {"no object at all", [](Json &j) { j = Json::array(); }, "reply is no object"},
    };
    const Json good = Json::parse(driver_part_encode(full_part()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case edits its own copy, so that one case's damage cannot cause the refusal
        // expected of the next.
        Json bad = good;
        c.edit(bad);
        DriverPart part;
        std::string refused;
        EXPECT_FALSE(driver_part_decode(bad.dump(), scanned, &part, &refused));
        EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
    }
    // Texts that no edit of a good reply gives. The first is a metrics line and no JSON; the
    // second is well-formed JSON, 100 arrays deep, and is refused for its depth alone. The message
    // is compared whole here.
    const struct {
        const char *what;
        std::string text;
        const char *refusal;
    } texts[] = {
        {"garbage", "vestra_tarvio_scrape_success 1\n", "reply that is no JSON refused"},
        {"too deep", std::string(100, '[') + std::string(100, ']'),
         "reply nested deeper than 8 levels refused"},
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.what);
        DriverPart part;
        std::string refused;
        EXPECT_FALSE(driver_part_decode(t.text, scanned, &part, &refused));
        EXPECT_EQ(refused, t.refusal);
    }
}

// Health is held twice, in the run and in its driver part, so a test that changes one sets the
// other as well. The status facts stay unset, which is why the document of such a run has no
// "status" member.
RunValue value_with(const DriverPart &part)
{
    RunValue run;
    run.version = "1.2.3";
    run.devices = run.all_devices = scanned;
    run.drivers = part;
    run.health = part.health;
    run.want_vdpau = run.want_vaapi = run.want_selftest = run.want_diagnosis = true;
    return run;
}

TEST(RunRender, DocumentAndMetricsOfAWholeRun)
{
    RunValue run = value_with(full_part());
    run.seconds = 2;
    const Json doc = json_document(run);
    EXPECT_EQ(doc["tool"]["version"], "1.2.3");
    ASSERT_EQ(doc["devices"].size(), 2u);
    EXPECT_EQ(doc["decoders"][0]["pci_address"], "0000:00:02.0");
    EXPECT_TRUE(doc["decoders"][1]["pci_address"].is_null());
    // The entry point and these modes were set on the encoder's record alone.
    EXPECT_EQ(doc["encoders"][0]["rate_control"], Json({"CBR", "VBR"}));
    EXPECT_EQ(doc["vaapi"]["pairs"][0]["max_width"], 4096);
    EXPECT_EQ(doc["selftest"]["answers"][0]["family"], "MPEG2");
    EXPECT_EQ(doc["diagnosis"]["verdict"], "warning");
    EXPECT_FALSE(doc.contains("status"));
    // A warning does not raise the exit status; a finding at level problem does, to 2.
    EXPECT_EQ(run.exit_status(), 0);

    const std::string m = metrics_document(run);
    // The driver label is the record's "fake VA driver", not the "i915" of the scanned device. The
    // line feed ending each text keeps a value such as 1 from matching the start of a longer
    // number.
    for (const char *line :
         {"vestra_tarvio_decoder_max_width_pixels{pci_address=\"0000:00:02.0\",driver=\"fake VA "
          "driver\",api=\"VA-API\",codec=\"H.264\",profile=\"High\",bit_depth=\"8\",chroma=\"4:2:0\"} "
          "4096\n",
          "vestra_tarvio_diagnosis_verdict{pci_address=\"0000:00:02.0\"} 1\n",
          "vestra_tarvio_collector_success{collector=\"vaapi\"} 1\n",
          "vestra_tarvio_collector_duration_seconds{collector=\"decoders\"} 0.25\n",
          "vestra_tarvio_scrape_success 1\n", "vestra_tarvio_scrape_duration_seconds 2\n"})
        EXPECT_NE(m.find(line), std::string::npos) << line << m;
    // The collectors' families stand before the whole run's.
    EXPECT_LT(m.find("collector_success"), m.find("scrape_success"));
}

TEST(RunRender, FailedChildStandsInEveryMemberItWasAskedFor)
{
    // The part is empty, as nothing came back from the child; what the document shows for it has
    // to come from the failure set below.
    RunValue run = value_with(DriverPart{});
    run.want_vdpau = run.want_diagnosis = false;
    // 137 is 128 plus 9, the number of SIGKILL, after the shell's convention for a process ended
    // by a signal.
    run.driver_failure = RunFailure{"driver reports", "ended by signal Killed", 137};
    run.driver_status = 137;
    run.drivers.health = {{"decoders", false, std::nullopt}, {"vaapi", false, std::nullopt}};
    run.health = run.drivers.health;
    const Json doc = json_document(run);
    const Json failure = {
        {"error", {{"what", "driver reports"}, {"code", 137}, {"message", "ended by signal Killed"}}}};
    // The same error object stands in for each of these members, so a reader of any one of them
    // learns why it has no data.
    for (const char *member : {"decoders", "encoders", "vaapi", "selftest"})
        EXPECT_EQ(doc[member], failure) << member;
    // Members not asked for are left out altogether; the failure must not bring them in.
    EXPECT_FALSE(doc.contains("vdpau"));
    EXPECT_FALSE(doc.contains("diagnosis"));
    const std::string m = metrics_document(run);
    EXPECT_NE(m.find("vestra_tarvio_collector_success{collector=\"decoders\"} 0\n"), std::string::npos);
    // A collector that never reported has no duration.
    EXPECT_EQ(m.find("collector_duration_seconds"), std::string::npos) << m;
    EXPECT_NE(m.find("vestra_tarvio_scrape_success 0\n"), std::string::npos);
    // No decoder was reported, so no such series may appear.
    EXPECT_EQ(m.find("decoder_info"), std::string::npos);
    // The child's status becomes the exit status of the run.
    EXPECT_EQ(run.exit_status(), 137);
}

TEST(RunRender, ExitStatusAndCompleteness)
{
    // Each edit reaches straight into an optional member, which works because full_part() has
    // filled it.
    const auto no_display = [](RunValue &r) {
        r.drivers.vaapi->outcome = VaOutcome::ended(VaStop::no_display);
    };
    const auto problem = [](RunValue &r) {
        r.drivers.diagnosis->machine.push_back(finding("x", Finding::problem));
    };
    const auto unreachable = [](RunValue &r) {
        // The status facts have to be created first, as value_with() leaves them unset.
        r.status = StatusFacts{};
        r.status->unreachable = true;
    };
    // The code is negative, as an error has to be: a positive 5 is refused on decoding.
    const auto undecoded = [](RunValue &r) { r.drivers.decoders->code = -5; };
    using Edit = std::function<void(RunValue &)>;
    // When several things are wrong, a missing VA display decides first (1), then a problem (2),
    // then an unreachable board (1). Completeness is judged apart from that: a problem with an
    // unreachable board exits with 2 and is still incomplete, while unanswered decoders make the
    // run incomplete yet leave the status at 0.
    const struct {
        const char *what;
        std::vector<Edit> edits;
        int status;
        bool complete;
    } cases[] = {
        {"all well", {}, 0, true},
        {"no VA display", {no_display}, 1, true},
        {"a problem found", {problem}, 2, true},
        {"no VA display beats a problem", {no_display, problem}, 1, true},
        {"a board out of reach", {unreachable}, 1, false},
        {"a problem beats a board out of reach", {problem, unreachable}, 2, false},
        {"decoders unanswered", {undecoded}, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since the edits change the run in place.
        RunValue run = value_with(full_part());
        for (const Edit &e : c.edits)
            e(run);
        EXPECT_EQ(run.exit_status(), c.status);
        EXPECT_EQ(run.complete(), c.complete);
    }
}

} // namespace
