// SPDX-License-Identifier: MIT
// Record lookup in the GPU support database for the decoder library: one file
// read line by line on every call, nothing kept.
#ifndef TARVIO_CSV_PARSE_H
#define TARVIO_CSV_PARSE_H

#define TARVIO_CSV_LOCAL "../config/tarviolib.csv"
#define TARVIO_CSV_SYSTEM "/usr/share/vestra-tarvio/tarviolib.csv"

// Column numbers of a database record.
enum {
    epci_vid_pid = 1,
    echip_name,
    edevice_name,
    evendor_name,
    eclass_id,
    esub_vid_pid,
    edriver_name,
    ecodec_support,
    eColumMax
};

// Column 8 of the first line whose column 1 equals ss, newly allocated (the
// caller frees it); null when nothing matches or no file opens. A line
// longer than 1023 characters, line feed included, is no line to match.
char *csv_search(const char *ss);
// csv_search over other files: first, then fallback when first cannot be
// opened.
char *csv_search_files(const char *ss, const char *first, const char *fallback);

// Column num (from 1) of line, without double quotes, newly allocated; null
// when the line has fewer columns. Splits line in place.
char *get_field(char *line, int num);

// Whether column 1 of line, as get_field would return it, equals ss.
bool first_field_equals(const char *line, const char *ss);

// A newly allocated copy of str without its double-quote characters.
char *remove_quoted(const char *str);

#endif
