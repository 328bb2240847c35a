// SPDX-License-Identifier: MIT
// The tool's view of the GPU support database: every readable copy of the
// file merged into one ordered map, listed whole or queried by identity.

#include "gpulib.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "osutils.h"
#include "sysfs_pcidev.h"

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

void write_record(const std::string &key, const std::string &value, size_t cut)
{
    fwrite_unlocked(key.data(), 1, std::min(key.size(), cut), stdout);
    putc_unlocked(' ', stdout);
    fwrite_unlocked(value.data(), 1, std::min(value.size(), cut), stdout);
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

void gpulib_getdescription(const std::string &search_XvendorXdev)
{
    std::string id;
    const std::string *value = gpulib_lookup(search_XvendorXdev, &id);
    if (value) {
        write_record(id, *value, std::string::npos);
        fflush(stdout);
    }
}

} // namespace

const std::string *gpulib_lookup(const std::string &text, std::string *id)
{
    if (!infodb_loaded)
        load_infodb();
    *id = text;
    lower_prefix(*id, key_len);
    auto it = info_ids.find(*id);
    return it == info_ids.end() ? nullptr : &it->second;
}

void load_infodb_from(const std::string &search_path)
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
    if (!infodb_loaded)
        printf("no tarviolib.csv ,please check /usr/share/vestra-tarvio/tarviolib.csv. \n");
}

void load_infodb()
{
    load_infodb_from(TARVIO_DB_SEARCH_PATH);
}

void gpulib_allshow()
{
    if (!infodb_loaded)
        load_infodb();
    // Flushed once at the end, not after every line: on a terminal the
    // stream is line-buffered, so each line still appears as it is written,
    // and into a pipe or file the lines go out in the stream's blocks
    // instead of a system call each. Nothing else writes while this runs.
    for (const auto &kv : info_ids)
        write_record(kv.first, kv.second, list_cut);
    fflush(stdout);
}

void gpulib_search_description(char *ss)
{
    if (!ss)
        return;
    printf("search_pci [vendor:dev] %s\n", ss);
    gpulib_getdescription(ss);
}

void QueryCurrentGraphicsInfo()
{
    int8_t count = sysfs_readMediaDevice_number();
    printf("\n# show current system Multimedia device library info:\n");
    if (count == 0)
        return;
    for (int8_t i = 0; i < count; i++) {
        pci_dev_driver tmp = sysfs_read_MediaDevInfo(i);
        char tmpc[32];
        snprintf(tmpc, 16, "%04x:%04x", tmp.base.vendor_id, tmp.base.device_id);
        printf("--------------------------------------------\n");
        gpulib_search_description(tmpc);
    }
}
