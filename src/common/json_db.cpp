// SPDX-License-Identifier: MIT
// The support database, its queries and the library self-test as members
// of the document.

#include "json_report.h"

#include <string.h>

#include "dec_test.h"
#include "gpulib.h"
#include "sysfs_pcidev.h"

namespace {

// Columns 2 to 8 of a record as the library's lookup reads them: split at
// every comma, double quotes removed.
const char *const column_names[] = {"chip_name",   "device_name", "vendor_name",  "class_id",
                                    "sub_vid_pid", "driver_name", "codec_support"};

// The raw record is kept whole beside the split columns, so a record that does not split into the
// expected number still reaches the document, only without named columns.
Json record_json(const std::string &id, const std::string &value)
{
    Json r;
    r["id"] = id;
    r["record"] = value;
    std::vector<std::string> columns;
    std::string column;
    // The added comma closes the last column, which would otherwise be lost: "a,b" is walked as
    // "a,b," and gives a and b. An empty value gives one empty column.
    for (char c : value + ",") {
        if (c == ',') {
            columns.push_back(column);
            column.clear();
        } else if (c != '"') {
            // Quotes are dropped without being heeded, so a comma between quotes splits too. Such
            // a record comes out with one column too many and fails the count below.
            column += c;
        }
    }
    if (columns.size() == sizeof column_names / sizeof column_names[0]) {
        for (size_t i = 0; i < columns.size(); i++)
            r[column_names[i]] = columns[i];
    }
    return r;
}

const char database_missing[] = "no tarviolib.csv could be read";

} // namespace

Json json_database()
{
    // The flag is tested again after loading, because that second look is what tells a failed
    // load. The records member is written either way, next to the error.
    if (!infodb_loaded)
        load_infodb();
    Json db;
    if (!infodb_loaded)
        db["error"] = json_error("load database", nullptr, database_missing);
    Json records = Json::array();
    for (const auto &kv : info_ids)
        records.push_back(record_json(kv.first, kv.second));
    db["records"] = records;
    return db;
}

Json json_query(const char *text, const std::vector<PciDeviceRecord> &records)
{
    // With a colon the text is one identity; without, every device present
    // is looked up by its own.
    std::vector<std::string> asked;
    if (strchr(text, ':')) {
        asked.push_back(text);
    } else {
        for (const PciDeviceRecord &d : records) {
            asked.push_back(json_hex(d.base.vendor_id, 4) + ":" + json_hex(d.base.device_id, 4));
        }
    }
    Json q;
    q["text"] = text;
    Json results = Json::array();
    for (const std::string &a : asked) {
        std::string id;
        // Null means no match. The id is then all the result holds from the lookup, and found is
        // false.
        const std::string *value = gpulib_lookup(a, &id);
        Json r = value ? record_json(id, *value) : Json{{"id", id}};
        r["query"] = a;
        r["found"] = value != nullptr;
        results.push_back(r);
    }
    if (!infodb_loaded)
        q["error"] = json_error("load database", nullptr, database_missing);
    q["results"] = results;
    return q;
}

Json json_selftest()
{
    SelfTestFacts f;
    dec_test_into(&f);
    Json t;
    t["library"] = f.library;
    // After a failed load there are no answers or timing to give, so only the library and the
    // error are written.
    if (!f.loaded) {
        t["error"] = json_error("dlopen", nullptr, f.load_error);
        return t;
    }
    Json answers = Json::array();
    for (const auto &a : f.answers)
        answers.push_back({{"family", a.family}, {"result", a.result}, {"text", a.text}});
    t["answers"] = answers;
    t["time_ms"] = f.time_ms;
    // Without a count the member is left out, since a 0 would read as no descriptor left open.
    if (f.descriptors_counted)
        t["descriptors_left_open"] = f.descriptors_left_open;
    return t;
}

