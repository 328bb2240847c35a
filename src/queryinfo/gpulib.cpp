// SPDX-License-Identifier: MIT
// The tool's view of the GPU support database: every readable copy of the
// file merged into one ordered map, listed whole or queried by identity.

#include "queryinfo/gpulib.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "queryinfo/osutils.h"
#include "lspci/sysfs_pcidev.h"
#include "util/text.h"

std::map<std::string, std::string> info_ids;
bool infodb_loaded = false;

namespace {

const size_t key_len = 9;     // "vvvv:dddd"
const size_t value_start = 10; // after the comma that ends the key
const size_t list_cut = 120;   // listing shows at most this much of each part

void lower_prefix(std::string &s, size_t n)
{
    for (size_t i = 0; i < n && i < s.size(); i++)
        s[i] = (char)tolower((unsigned char)s[i]);
}

// Rows are the file's text: what of it a terminal would act on is replaced.
// Plain ASCII, nearly every row, is written as it stands.
void write_text(const std::string &text, size_t cut)
{
    const std::string_view part(text.data(), std::min(text.size(), cut));
    const bool plain = std::all_of(part.begin(), part.end(),
                                   [](char c) { return c >= 0x20 && c < 0x7f; });
    const std::string safe = plain ? std::string() : terminal_text(part);
    const std::string_view out = plain ? part : std::string_view(safe);
    fwrite_unlocked(out.data(), 1, out.size(), stdout);
}

void write_record(const std::string &key, const std::string &value, size_t cut)
{
    write_text(key, cut);
    putc_unlocked(' ', stdout);
    write_text(value, cut);
    putc_unlocked('\n', stdout);
}

bool is_record(const char *line, size_t len)
{
    // Empty lines and comments are not records; nor is a line too short to
    // have a value part.
    return len >= value_start && line[0] != '#' && line[0] != ';';
}

// Stores one line when it is a record: the lower-cased identity as key,
// everything after the comma that follows it as value. A later line with
// the same key replaces the value.
void take_line(const char *line, size_t len)
{
    if (!is_record(line, len))
        return;
    std::string key(line, key_len);
    lower_prefix(key, key_len);
    info_ids[std::move(key)].assign(line + value_start, len - value_start);
}

const char no_database[] = "no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n";

// Every readable file of the search path into the map; false when none
// could be read, before or now. Prints nothing.
bool load_files(const std::string &search_path)
{
    std::vector<std::string> filenames;
    splitlines(search_path, filenames, ':');

    // Later files first, so the earliest file of the path has the last word.
    // Each file goes line by line into the map: no copy of its text or of its
    // lines is held beside the map.
    for (size_t i = filenames.size(); i-- > 0;) {
        if (for_each_line(filenames[i], take_line))
            infodb_loaded = true;
    }
    return infodb_loaded;
}

// Loads the database when nothing is loaded yet; true when this try found
// no file, where the text shows the loader's message.
bool load_if_needed()
{
    return !infodb_loaded && !load_files(TARVIO_DB_SEARCH_PATH);
}

void print_lookup(const DbLookup &l)
{
    printf("search_pci [vendor:dev] %s\n", l.asked.c_str());
    if (l.load_failed)
        fputs(no_database, stdout);
    if (l.found) {
        write_record(l.id, l.record, std::string::npos);
        fflush(stdout);
    }
}

} // namespace

const char *const gpulib_column_names[7] = {"chip_name",   "device_name", "vendor_name",
                                            "class_id",    "sub_vid_pid", "driver_name",
                                            "codec_support"};

std::string gpulib_key(uint16_t vendor_id, uint16_t device_id)
{
    char id[16];
    snprintf(id, sizeof id, "%04x:%04x", vendor_id, device_id);
    return id;
}

std::vector<std::string> gpulib_record_columns(const std::string &record)
{
    std::vector<std::string> columns;
    std::string column;
    for (char c : record + ",") {
        if (c == ',') {
            columns.push_back(column);
            column.clear();
        } else if (c != '"') {
            column += c;
        }
    }
    return columns;
}

void load_infodb_from(const std::string &search_path)
{
    if (!load_files(search_path))
        fputs(no_database, stdout);
}

void load_infodb()
{
    load_infodb_from(TARVIO_DB_SEARCH_PATH);
}

DbListing gpulib_listing()
{
    DbListing l;
    l.load_failed = load_if_needed();
    l.records = &info_ids;
    return l;
}

DbLookup gpulib_lookup(const std::string &text)
{
    DbLookup l;
    l.asked = text;
    l.load_failed = load_if_needed();
    l.id = text;
    lower_prefix(l.id, key_len);
    auto it = info_ids.find(l.id);
    if (it != info_ids.end()) {
        l.found = true;
        l.record = it->second;
    }
    return l;
}

DbQuery gpulib_query_devices(const std::vector<PciDeviceRecord> &devices)
{
    DbQuery q;
    q.of_devices = true;
    for (const PciDeviceRecord &d : devices)
        q.lookups.push_back(gpulib_lookup(gpulib_key(d.base.vendor_id, d.base.device_id)));
    q.database_read = infodb_loaded;
    return q;
}

DbQuery gpulib_query(const char *text, const std::vector<PciDeviceRecord> &devices)
{
    if (!strchr(text, ':'))
        return gpulib_query_devices(devices);
    DbQuery q;
    q.lookups.push_back(gpulib_lookup(text));
    q.database_read = infodb_loaded;
    return q;
}

void gpulib_print_listing(const DbListing &listing)
{
    if (listing.load_failed)
        fputs(no_database, stdout);
    // Flushed once at the end, not after every line: on a terminal the
    // stream is line-buffered, so each line still appears as it is written,
    // and into a pipe or file the lines go out in the stream's blocks
    // instead of a system call each. Nothing else writes while this runs.
    if (listing.records)
        for (const auto &kv : *listing.records)
            write_record(kv.first, kv.second, list_cut);
    fflush(stdout);
}

void gpulib_print_query(const DbQuery &query)
{
    if (query.of_devices)
        printf("\n# show current system Multimedia device library info:\n");
    for (const DbLookup &l : query.lookups) {
        if (query.of_devices)
            printf("--------------------------------------------\n");
        print_lookup(l);
    }
}

void gpulib_allshow()
{
    gpulib_print_listing(gpulib_listing());
}

void gpulib_search_description(char *ss)
{
    if (!ss)
        return;
    print_lookup(gpulib_lookup(ss));
}

void QueryCurrentGraphicsInfo()
{
    std::vector<PciDeviceRecord> devices(sysfs_readMediaDevice_number());
    for (size_t i = 0; i < devices.size(); i++)
        devices[i].base = sysfs_read_MediaDevInfo((int8_t)i).base;
    QueryCurrentGraphicsInfo(devices);
}

void QueryCurrentGraphicsInfo(const std::vector<PciDeviceRecord> &devices)
{
    gpulib_print_query(gpulib_query_devices(devices));
}
