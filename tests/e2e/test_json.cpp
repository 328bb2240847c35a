// SPDX-License-Identifier: MIT
// --json on the command line: one document on standard output, whose device
// table, database listing and query hold what the text reports print on the
// same machine.

#include <sstream>

#include "harness.h"

using namespace tarvio_test;
using nlohmann::json;

namespace {

// The fields of one device table row of the text output: class, ids,
// address, driver, vendor and device names.
struct Row {
    // Each field stays text, so leading zeros and letter case take part in the comparison: class
    // 0300 must match the document's "0300" exactly.
    std::string cls, vendor, device, address, driver, vendor_name, device_name;
};

// Cuts the text table into rows, in the order printed. The first three columns are read at fixed
// offsets and the rest by their separators, so a line that starts with 0x must have the full
// layout; a shorter one can make substr throw.
std::vector<Row> table_rows(const std::string &out)
{
    std::vector<Row> rows;
    for (const std::string &line : lines_of(out)) {
        // Headings and lines of other reports do not start with 0x and are skipped, so the row
        // count is the device count.
        if (line.rfind("0x", 0) != 0)
            continue;
        Row r;
        // "0x%04x, %04x:%04x, @ADDR, \tDRIVER,   \tVENDOR,  \tDEVICE; "
        r.cls = line.substr(2, 4);
        // In "0x0300, 10de:1c82, @..." the class takes offsets 2 to 5, the comma and blank 6 and
        // 7, the vendor 8 to 11, the colon 12 and the device 13 to 16.
        r.vendor = line.substr(8, 4);
        r.device = line.substr(13, 4);
        size_t at = line.find('@');
        // The names are split at tabs because a vendor or device name may itself hold a comma.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
        // The comma is searched from the @ onwards, past those of the earlier columns. The -1
        // drops the @ itself, so "@0000:01:00.0," gives 0000:01:00.0.
        r.address = line.substr(at + 1, line.find(',', at) - at - 1);
        // One is taken off for the tab at t1 and four for the padding. With no driver the tabs are
        // five apart, and the length comes to 0, an empty string.
        r.driver = line.substr(t1 + 1, t2 - t1 - 1 - 4);          // before ",   "
        r.vendor_name = line.substr(t2 + 1, t3 - t2 - 1 - 3);     // before ",  "
        r.device_name = line.substr(t3 + 1, line.size() - t3 - 1 - 2); // before "; "
        rows.push_back(r);
    }
    return rows;
}

// Gives a missing member the spelling the text uses for it, so that both outputs compare as
// strings. A member that is present but not a string, null included, makes get throw and fails the
// test.
std::string member(const json &o, const char *name, const std::string &absent)
{
    return o.contains(name) ? o[name].get<std::string>() : absent;
}

} // namespace

TEST(Json, DeviceTableAsData)
{
    REQUIRE_NAMESPACE();
    Machine m;
    // The boards are added out of address order on purpose: the indexes used at the end of the
    // test hold only if the devices are listed by address.
    m.add_pci({"0000:03:00.0", 0x10de, 0x1c82, 0x030200, "nouveau"});
    m.add_pci({"0000:01:00.0", 0x1002, 0x6613, 0x030000, "radeon"});
    m.add_pci({"0000:00:1f.3", 0x8086, 0xa348, 0x040300, "snd_hda_intel"}); // not a display
    m.add_pci({"0000:02:00.0", 0x1234, 0x0001, 0x038000, ""}); // no device name, no driver
    m.add_pci({"0001:0a:1f.7", 0x8086, 0x5912, 0x030000, "i915"});
    Machine::TextAndJson b = m.text_and_json({});
    const Result &text = b.text;
    EXPECT_EQ(b.json.status, 0);
    EXPECT_EQ(b.json.err, "");
    const json &doc = b.doc;
    ASSERT_TRUE(doc.is_object());
    // The whole object is compared, so an additional member in it fails too.
    EXPECT_EQ(doc["tool"], json({{"name", "vestra-tarvio"}, {"version", "0.1.1"}}));
    // Without a report option: the table and the decode capabilities only.
    for (const char *m : {"vdpau", "vaapi", "selftest", "status", "database", "query"})
        EXPECT_FALSE(doc.contains(m)) << m;
    std::vector<Row> rows = table_rows(text.out);
    // These two checks stop the test, since the loop below indexes both lists by the same i. Four
    // of the five boards remain: the one of class 0403 is left out.
    ASSERT_EQ(rows.size(), 4u) << text.out;
    ASSERT_EQ(doc["devices"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const json &d = doc["devices"][i];
        SCOPED_TRACE(rows[i].address);
        EXPECT_EQ(d["class"], rows[i].cls);
        EXPECT_EQ(d["vendor_id"], rows[i].vendor);
        EXPECT_EQ(d["device_id"], rows[i].device);
        EXPECT_EQ(d["pci_address"], rows[i].address);
        // The text leaves the driver column empty where the document omits the member, unlike the
        // names below.
        EXPECT_EQ(member(d, "driver", ""), rows[i].driver);
        // The text shows (null) for a name the PCI database lacks.
        EXPECT_EQ(member(d, "vendor_name", "(null)"), rows[i].vendor_name);
        EXPECT_EQ(member(d, "device_name", "(null)"), rows[i].device_name);
    }
    // Index 1 is 0000:02:00.0, added fourth but second by address.
    EXPECT_FALSE(doc["devices"][1].contains("driver"));
    EXPECT_FALSE(doc["devices"][1].contains("device_name"));
    EXPECT_EQ(doc["devices"][3]["pci_address"], "0001:0a:1f.7");
}

TEST(Json, DatabaseListingAndQueriesAsData)
{
    REQUIRE_NAMESPACE();
    // Covers a wildcard identity, a comment, a quoted field and a row with too few columns.
    const std::string rows = "10de:ffff,NV,all,NVIDIA Corporation,0x0300,ffff:ffff,nvidia,vdpau\n"
                             "# a comment\n"
                             "10de:1c82,GP107,\"GeForce GTX 1050 Ti\",NVIDIA Corporation,0x0300,"
                             "ffff:ffff,nouveau,vdpau\n"
                             "8086:5912,Kaby Lake,HD Graphics 630,Intel Corporation,0x0300,"
                             "ffff:ffff,i915,vaapi\n"
                             "0731:7200,odd,row\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Whether the machine has a database file; without one, both reports must carry an error.
        bool db;
    };
    const Case cases[] = {
        {"listing", {"-l"}, true},
        {"one identity, typed in upper case", {"-q", "10DE:1C82"}, true},
        {"an identity the database lacks", {"--query=10de:1c8"}, true},
        {"the devices present", {"-q", "10de"}, true},
        {"listing and query without a database", {"-l", "-q", "10de"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
        m.add_pci({"0000:01:00.0", 0x10de, 0x1234, 0x030000, "nouveau"});
        if (c.db)
            m.db(rows);
        else
            m.no_db();
        Machine::TextAndJson b = m.text_and_json(c.args);
        const Result &text = b.text;
        const json &doc = b.doc;
        ASSERT_TRUE(doc.is_object());
        // Every record line of the text is a record of the document, and
        // the other way round.
        std::string records_text;
        // A record line looks like "10de:1c82 GP107,...": a colon at index 4 and a blank at 9. The
        // length is tested first so that neither index runs past a short line.
        for (const std::string &line : lines_of(text.out))
            if (line.size() > 10 && line[4] == ':' && line[9] == ' ')
                records_text += line + "\n";
        // Rebuilt in the text's form and order, listing first and query results after, because the
        // two strings are compared whole.
        std::string records_json;
        if (doc.contains("database"))
            for (const json &rec : doc["database"]["records"])
                records_json += rec["id"].get<std::string>() + " " + rec["record"].get<std::string>() + "\n";
        // Results that were not found have no record line in the text, so they are passed over.
        if (doc.contains("query"))
            for (const json &res : doc["query"]["results"])
                if (res["found"])
                    records_json += res["id"].get<std::string>() + " " + res["record"].get<std::string>() + "\n";
        EXPECT_EQ(records_json, records_text);
        // Taken from the text run rather than from the case, so the document is held to what the
        // text reported.
        const bool missing = text.out.find("no tarviolib.csv") != std::string::npos;
        for (const char *name : {"database", "query"}) {
            if (!doc.contains(name))
                continue;
            EXPECT_EQ(doc[name].contains("error"), missing) << name;
            if (missing) {
                EXPECT_EQ(doc[name]["error"]["what"], "load database");
            }
        }
    }
}

TEST(Json, QueryResultsNameWhatWasAsked)
{
    REQUIRE_NAMESPACE();
    Machine m;
    m.add_pci({"0000:00:02.0", 0x8086, 0x5912, 0x030000, "i915"});
    m.add_pci({"0000:01:00.0", 0x10de, 0x1234, 0x030000, "nouveau"});
    // The first row has eight columns, counting the identity, and is split into named members; the
    // second has three.
    m.db("8086:5912,Kaby Lake,\"HD Graphics 630\",Intel Corporation,0x0300,ffff:ffff,i915,vaapi\n"
         "10de:1c82,short,row\n");
    // "x" is no identity, so the results are the devices present, each with its own identity as
    // its query. The text asked for is kept once, beside the results.
    json doc = json_of(m.tool({"--json", "-q", "x"}));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["query"]["text"], "x");
    // Members may come in any order, but the array order counts and an unexpected member fails.
    const json want = json::parse(R"([
        {"id": "8086:5912", "record": "Kaby Lake,\"HD Graphics 630\",Intel Corporation,0x0300,ffff:ffff,i915,vaapi",
         "chip_name": "Kaby Lake", "device_name": "HD Graphics 630", "vendor_name": "Intel Corporation",
         "class_id": "0x0300", "sub_vid_pid": "ffff:ffff", "driver_name": "i915", "codec_support": "vaapi",
         "query": "8086:5912", "found": true},
        {"id": "10de:1234", "query": "10de:1234", "found": false}])");
    EXPECT_EQ(doc["query"]["results"], want);
    // The query keeps the case typed, while the id is the database's lower-case spelling.
    doc = json_of(m.tool({"--json", "--query", "10DE:1C82"}));
    ASSERT_TRUE(doc.is_object());
    // A record that is not eight columns keeps its text only.
    EXPECT_EQ(doc["query"]["results"],
              json::parse(R"([{"id": "10de:1c82", "record": "short,row", "query": "10DE:1C82", "found": true}])"));
}

TEST(Json, OptionRulesStayTheTextModes)
{
    REQUIRE_NAMESPACE();
    Machine m;
    struct Case {
        std::vector<std::string> args;
        int status;
        // True when standard output must be a JSON object, false when it must be empty.
        bool document;
    };
    const Case cases[] = {
        {{"--json", "--bogus"}, 1, false}, // the error path: usage, no document
        {{"--json", "-q"}, 1, false},
        {{"--json", "-h"}, 0, false},
        {{"--jso"}, 0, true},              // a unique prefix, like every long option
        {{"-l", "--json", "extra operand"}, 0, true},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const auto &a : c.args)
            what += a + " ";
        SCOPED_TRACE(what);
        Result r = m.tool(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.document)
            EXPECT_TRUE(json_of(r).is_object());
        else
            EXPECT_EQ(r.out, "");
    }
    // The version is the whole output, as without --json.
    Result v = m.tool({"--json", "-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "/usr/bin/vestra-tarvio-version 0.1.1\n");
    // The usage text does not change.
    EXPECT_EQ(m.tool({"--json", "-h"}).err, m.tool({"-h"}).err);
}

// The kit's schema check: what the schema forbids is refused with where
// and why, each document judged on its own, what it allows accepted.
TEST(Json, SchemaCheckRefusesWhatTheSchemaForbids)
{
    // Ends inside the open devices array, so each case has to close the array and the object
    // itself.
    const std::string head = R"({"tool": {"name": "vestra-tarvio", "version": "0.1.1"}, "devices": [)";
    const std::string device =
        R"({"pci_address": "0000:01:00.0", "class": "0300", "vendor_id": "10de", "device_id": "1c82"})";
    const struct Case {
        const char *what;
        std::string document;
        const char *refusal; // a piece of the refusal; "" when accepted
    } cases[] = {
        {"a device table", head + device + "]}", ""},
        {"a member the schema does not know", head + "], \"extra\": 1}", "'extra' was unexpected"},
        {"an upper-case identity", head + R"({"pci_address": "0000:01:00.0", "class": "0300",
             "vendor_id": "10DE", "device_id": "1c82"}]})",
         "/devices/0/vendor_id: "},
        {"a query result that does not say whether it was found",
         head + R"(], "query": {"text": "x", "results": [{"id": "10de:1c82", "query": "10de:1c82"}]}})",
         "/query/results/0: 'found' is a required property"},
        {"a query result", head + R"(], "query": {"text": "x", "results": [{"id": "10de:1c82",
             "query": "10de:1c82", "found": false}]}})", ""},
    };
    std::vector<std::string> documents;
    for (const Case &c : cases)
        documents.push_back(c.document);
    const std::vector<std::string> refusals = schema_refusals(documents);
    // One refusal per document, in the same order; the loop below relies on it to pair them by
    // index.
    ASSERT_EQ(refusals.size(), documents.size());
    for (size_t i = 0; i < documents.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        // An accepted document needs its own branch: searching for an empty string succeeds in any
        // text and would let a refusal pass.
        if (*cases[i].refusal)
            EXPECT_NE(refusals[i].find(cases[i].refusal), std::string::npos) << refusals[i];
        else
            EXPECT_EQ(refusals[i], "");
    }
}
