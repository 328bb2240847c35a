// SPDX-License-Identifier: MIT
// The library's record lookup on arbitrary database files and lines:
// csv_search over a file, get_field on every line for columns 0 to 9, and
// remove_quoted on the raw line.

#include <fuzzer/FuzzedDataProvider.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "libtarvio/csv_parse.h"
#include "fuzz_util.h"

namespace {

void check_unquoted(const char *original, const char *out)
{
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(strchr(out, '"') == nullptr);
    size_t quotes = (size_t)std::count(original, original + strlen(original), '"');
    FUZZ_CHECK(strlen(out) + quotes == strlen(original));
}

// One line as the lookup sees it (at most 1023 characters, terminated).
void check_line(const std::string &line)
{
    char *raw = strdup(line.c_str());
    FUZZ_CHECK(raw != nullptr);
    char *unquoted = remove_quoted(raw);
    check_unquoted(raw, unquoted);
    free(unquoted);

    for (int num = 0; num <= 9; num++) {
        char *copy = strdup(raw);
        FUZZ_CHECK(copy != nullptr);
        char *field = get_field(copy, num);
        if (field) {
            FUZZ_CHECK(num >= 1);
            FUZZ_CHECK(field[0] != '\0' || strchr(raw, '"') != nullptr);
            FUZZ_CHECK(strchr(field, ',') == nullptr);
            FUZZ_CHECK(strchr(field, '"') == nullptr);
        }
        free(field);
        free(copy);
    }
    free(raw);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::MemFile db;
    FuzzedDataProvider in(data, size);
    std::string key = in.ConsumeRandomLengthString(32);
    std::string text = in.ConsumeRemainingBytesAsString();

    const std::string &path = db.set(text.data(), text.size());
    char *found = csv_search_files(key.c_str(), path.c_str(), "/nonexistent/tarviolib.csv");
    if (found) {
        FUZZ_CHECK(strchr(found, '"') == nullptr);
        FUZZ_CHECK(strchr(found, ',') == nullptr);
    }
    free(found);

    // The lines the lookup reads: split at line feeds, cut to 1023
    // characters, and ended by the first zero byte.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, std::min<size_t>(next - at, 1023));
        check_line(line.substr(0, line.find('\0')));
        at += line.size();
    }
    return 0;
}
