// SPDX-License-Identifier: MIT
#ifndef TARVIO_GPULIB_H
#define TARVIO_GPULIB_H

#include <map>
#include <string>

// The support database as the tool holds it: lower-case "vvvv:dddd" key to
// columns 2 to 8 of the record, exactly as written.
extern std::map<std::string, std::string> info_ids;
extern bool infodb_loaded;

#define TARVIO_DB_SEARCH_PATH                                                               \
    "/usr/share/tarviolib.csv:/usr/share/vestra-tarvio/tarviolib.csv:"                      \
    "/usr/local/share/vestra-tarvio/tarviolib.csv:../config/tarviolib.csv"

void load_infodb();
// Same as load_infodb over another colon-separated list of files.
void load_infodb_from(const std::string &search_path);

void gpulib_allshow();
// The record of a query text (loading the database first when needed), or
// null; *id is the text as it is looked up (its key part in lower case).
const std::string *gpulib_lookup(const std::string &text, std::string *id);
void gpulib_search_description(char *ss);
void QueryCurrentGraphicsInfo();

#endif
