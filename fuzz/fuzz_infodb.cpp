// SPDX-License-Identifier: MIT
// The tool's database loader on arbitrary files: loadfile and splitlines on
// the raw text, and load_infodb_from over a search path of two such files
// and a missing one, followed by the listing and one query.

#include <fuzzer/FuzzedDataProvider.h>

#include <string.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "queryinfo/gpulib.h"
#include "queryinfo/osutils.h"

namespace {

// Pieces joined with the separator give back the text, less one final
// separator.
void check_split(const std::string &s, char sep)
{
    std::vector<std::string> pieces = {"left over from before"};
    size_t n = splitlines(s, pieces, sep);
    FUZZ_CHECK(n == pieces.size());
    if (s.empty()) {
        FUZZ_CHECK(n == 0);
        return;
    }
    std::string joined;
    for (size_t i = 0; i < pieces.size(); i++) {
        FUZZ_CHECK(pieces[i].find(sep) == std::string::npos);
        if (i)
            joined += sep;
        joined += pieces[i];
    }
    FUZZ_CHECK(joined == s || joined + sep == s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::MemFile first, second;
    FuzzedDataProvider in(data, size);
    std::string a = in.ConsumeRandomLengthString(4096);
    std::string b = in.ConsumeRemainingBytesAsString();

    check_split(a, '\n');
    check_split(b, ':');

    first.set(a.data(), a.size());
    std::vector<std::string> lines;
    FUZZ_CHECK(loadfile(first.path(), lines));
    std::vector<std::string> direct;
    splitlines(a, direct, '\n');
    FUZZ_CHECK(lines == direct);

    second.set(b.data(), b.size());
    info_ids.clear();
    infodb_loaded = false;
    load_infodb_from(first.path() + ":/nonexistent/tarviolib.csv:" + second.path());
    FUZZ_CHECK(infodb_loaded);
    for (const auto &kv : info_ids) {
        FUZZ_CHECK(kv.first.size() == 9);
        for (char c : kv.first)
            FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    gpulib_allshow();
    std::string query = a.substr(0, 12);
    gpulib_search_description(&query[0]);

    info_ids.clear();
    infodb_loaded = false;
    return 0;
}
