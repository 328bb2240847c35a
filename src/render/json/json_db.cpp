// SPDX-License-Identifier: MIT
// The support database, its queries and the library self-test as members
// of the document.

#include "render/json/json_report.h"

#include "common/dec_test.h"
#include "queryinfo/gpulib.h"
#include "lspci/sysfs_pcidev.h"

namespace {

// Builds the JSON for a database listing, a database query and the library self-test from facts
// gathered beforehand. json_database and json_query share record_json, so a record has the same
// members in both, and both put an unread database in an error member while still giving their
// array. json_selftest ends early when the library was unusable.
Json record_json(const std::string &id, const std::string &value)
{
    Json r;
    r["id"] = id;
    r["record"] = value;
    const std::vector<std::string> columns = gpulib_record_columns(value);
    // Columns get names only when their count equals that of the name table, which also keeps the
    // index inside it; otherwise the raw record stands alone.
    if (columns.size() == sizeof gpulib_column_names / sizeof gpulib_column_names[0]) {
        for (size_t i = 0; i < columns.size(); i++)
            r[gpulib_column_names[i]] = columns[i];
    }
    return r;
}

const char database_missing[] = "no tarviolib.csv could be read";

} // namespace

Json json_database(const DbListing &listing)
{
    Json db;
    if (listing.load_failed)
        db["error"] = json_error("load database", nullptr, database_missing);
    Json records = Json::array();
    for (const auto &kv : *listing.records)
        records.push_back(record_json(kv.first, kv.second));
    db["records"] = records;
    return db;
}

Json json_query(const std::string &text, const DbQuery &query)
{
    Json q;
    q["text"] = text;
    if (!query.database_read)
        q["error"] = json_error("load database", nullptr, database_missing);
    Json results = Json::array();
    for (const DbLookup &l : query.lookups) {
        // A miss still gives an object, so results has one entry for each lookup.
        Json r = l.found ? record_json(l.id, l.record) : Json{{"id", l.id}};
        r["query"] = l.asked;
        r["found"] = l.found;
        results.push_back(r);
    }
    q["results"] = results;
    return q;
}

Json json_selftest(const SelfTestFacts &f)
{
    Json t;
    t["library"] = f.library;
    if (f.reached == SelfTestFacts::Stage::unusable) {
        t["error"] = json_error("dlopen", nullptr, f.load_error);
        return t;
    }
    Json answers = Json::array();
    for (const auto &a : f.answers)
        answers.push_back({{"family", a.family}, {"result", a.result}, {"text", a.text}});
    t["answers"] = answers;
    t["time_ms"] = f.time_ms;
    // Both counts are needed; with either missing the member is left out.
    if (f.counted_before && f.counted_after)
        t["descriptors_left_open"] = f.descriptors_left_open;
    return t;
}
