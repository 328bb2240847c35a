// SPDX-License-Identifier: MIT
#ifndef TARVIO_GPULIB_H
#define TARVIO_GPULIB_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct PciDeviceRecord;

// The support database as the tool holds it: lower-case "vvvv:dddd" key to
// columns 2 to 8 of the record, exactly as written.
extern std::map<std::string, std::string> info_ids;
extern bool infodb_loaded;

#define TARVIO_DB_SEARCH_PATH                                                               \
    "/usr/share/tarviolib.csv:/usr/share/vestra-tarvio/tarviolib.csv:"                      \
    "/usr/local/share/vestra-tarvio/tarviolib.csv:../config/tarviolib.csv"

// The database key of a device: "vvvv:dddd" in lower-case hex.
std::string gpulib_key(uint16_t vendor_id, uint16_t device_id);

// Columns 2 to 8 of a record as the library's lookup reads them: split at
// every comma, double quotes removed. A record of another number of columns
// gives its pieces all the same, but they have no names.
extern const char *const gpulib_column_names[7];
std::vector<std::string> gpulib_record_columns(const std::string &record);

void load_infodb();
// Same as load_infodb over another colon-separated list of files.
void load_infodb_from(const std::string &search_path);

// What the listing and the queries find, gathered without printing; the
// text reports and the document are both made from these.

// The listing (-l).
struct DbListing {
    // This listing loaded the database and no file of the search path could
    // be read (the text shows the loader's message first).
    bool load_failed = false;
    // Every record in key order. The loaded map itself: a copy would double
    // what a large database holds in memory.
    const std::map<std::string, std::string> *records = nullptr;
};

// One text looked up.
struct DbLookup {
    std::string asked; // the text as given
    std::string id;    // the text as looked up: its first nine characters in lower case
    bool found = false;
    std::string record; // columns 2 to 8 as written, when found
    // This lookup loaded the database and no file could be read (each lookup
    // tries again while nothing is loaded, as the text repeats the message).
    bool load_failed = false;
};

// A query (-q): of one identity, or of each device present.
struct DbQuery {
    bool of_devices = false;
    std::vector<DbLookup> lookups; // one, or one per device in table order
    bool database_read = false;    // the database was loaded when the query ended
};

DbListing gpulib_listing();
DbLookup gpulib_lookup(const std::string &text);
// A text with a colon is one identity; any other text asks for the devices
// present, looked up by their own identities.
DbQuery gpulib_query(const char *text, const std::vector<PciDeviceRecord> &devices);
DbQuery gpulib_query_devices(const std::vector<PciDeviceRecord> &devices);

// The text reports of these on standard output.
void gpulib_print_listing(const DbListing &listing);
void gpulib_print_query(const DbQuery &query);

void gpulib_allshow();
void gpulib_search_description(char *ss);
// The devices of the media-device table.
void QueryCurrentGraphicsInfo();
// The devices of a scan, in its order: the same output for the records the
// table was filled from.
void QueryCurrentGraphicsInfo(const std::vector<PciDeviceRecord> &devices);

#endif
