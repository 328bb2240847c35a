// SPDX-License-Identifier: MIT
// The tool's view of the GPU support database: every readable copy of the
// file merged into one ordered map, listed whole or queried by identity.

#include "gpulib.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "gpulib_private.h"
#include "osutils.h"
#include "regular_file.h"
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

// memcmp(a, b, key_len) < 0, which is the map's order of two keys, without
// the call: the first eight bytes as one big-endian number, then the ninth.
inline bool key_less(const char *a, const char *b)
{
    static_assert(key_len == 9, "eight bytes and one");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (x != y)
        return __builtin_bswap64(x) < __builtin_bswap64(y);
    return (unsigned char)a[8] < (unsigned char)b[8];
#else
    return memcmp(a, b, key_len) < 0;
#endif
}

void lower_key(const char *line, char *key)
{
    for (size_t i = 0; i < key_len; i++)
        key[i] = (char)tolower((unsigned char)line[i]);
}

// Stores one line when it is a record: the lower-cased identity as key,
// everything after the comma that follows it as value. A later line with
// the same key replaces the value.
void take_line(const char *line, size_t len)
{
    if (!is_record(line, len))
        return;
    std::string key(key_len, '\0');
    lower_key(line, &key[0]);
    auto it = info_ids.lower_bound(key);
    if (it != info_ids.end() && it->first == key)
        it->second.assign(line + value_start, len - value_start);
    else
        info_ids.emplace_hint(it, std::move(key),
                              std::string(line + value_start, len - value_start));
}

// Heap pages for a large map, made present in one step. Filling tens of
// megabytes of fresh heap with small blocks, taking each new page by a fault
// of its own was a third of a large listing's time. The C library grows its
// main heap by the request plus M_TOP_PAD: with the pad set to what the map
// will take, the heap grows once, and that growth is asked for at once.
// Where any of this does not hold (another allocator, an old kernel), pages
// come by faults as before.
class HeapPrefault {
public:
    explicit HeapPrefault(size_t bytes)
    {
        if (bytes < min_bytes || bytes > (size_t)INT_MAX || mallopt(M_TOP_PAD, (int)bytes) != 1)
            return;
        top_ = (char *)sbrk(0);
        active_ = true;
    }
    ~HeapPrefault() { done(); }
    // After an allocation: when the heap has grown, ask for its new pages.
    void check()
    {
        if (!active_)
            return;
        char *now = (char *)sbrk(0);
        if (now == top_)
            return;
        uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
        uintptr_t from = ((uintptr_t)top_ + page - 1) & ~(page - 1);
        if ((uintptr_t)now > from)
            madvise((void *)from, (uintptr_t)now - from, MADV_POPULATE_WRITE);
        done();
    }

    // What a block of `size` bytes takes from the heap.
    static size_t block(size_t size)
    {
        size_t b = (size + sizeof(size_t) + 15) & ~(size_t)15;
        return b < 32 ? 32 : b;
    }

private:
    void done()
    {
        if (active_)
            mallopt(M_TOP_PAD, default_top_pad);
        active_ = false;
    }
    static const size_t min_bytes = 4u << 20;
    static const int default_top_pad = 128 * 1024;
    char *top_ = nullptr;
    bool active_ = false;
};

// The value a key gets in the first reading of a file. No line can give it,
// since lines never hold a line feed.
const char unset_value[] = "\n";

// Builds the map from two readings of one file. The first gives the keys and
// the length of each key's last value: they are sorted, the nodes made in key
// order and then room for the values, which is much quicker than placing keys
// in file order into a large tree, and lays nodes and values out in memory in
// listing order. The second reading gives the values, each copied
// into the room of its key, in file order, so that the last line with a key
// wins. Should the second reading differ from the first (the file changed in
// between), its records are stored one by one and keys that only the first
// reading had are dropped: the map is then what the second reading alone
// would have made.
void merge_readings(const LineReader &first, const LineReader &second, size_t size_hint)
{
    struct KeyAt {
        char key[key_len];
        uint32_t order; // place among the file's records
        uint32_t len;   // length of the value
    };
    std::vector<KeyAt> keys;
    // Every record takes at least value_start + 1 bytes of the file. The
    // room is only reserved: pages are used as records arrive.
    keys.reserve(std::min(size_hint / (value_start + 1), (size_t)1 << 22));
    bool too_many = false;
    first([&](const char *line, size_t len) {
        if (!is_record(line, len))
            return;
        if (keys.size() == UINT32_MAX || len - value_start > UINT32_MAX) {
            too_many = true;
            return;
        }
        KeyAt k;
        lower_key(line, k.key);
        k.order = (uint32_t)keys.size();
        k.len = (uint32_t)(len - value_start);
        keys.push_back(k);
    });
    if (too_many) { // not worth a faster path: one record at a time
        second(take_line);
        return;
    }
    std::sort(keys.begin(), keys.end(),
              [](const KeyAt &a, const KeyAt &b) { return key_less(a.key, b.key); });

    std::vector<std::map<std::string, std::string>::iterator> slot(keys.size());
    // What the new nodes and their values will take, when all keys are new.
    size_t node_bytes = 0, value_bytes = 0;
    if (info_ids.empty()) {
        const size_t node = HeapPrefault::block(4 * sizeof(void *) + sizeof(*info_ids.begin()));
        for (size_t i = 0; i < keys.size(); i++) {
            if (i + 1 < keys.size() && memcmp(keys[i].key, keys[i + 1].key, key_len) == 0)
                continue; // one node per key: count the last of a run
            size_t len = keys[i].len;
            node_bytes += node;
            value_bytes += len > 15 ? HeapPrefault::block(std::max(len, (size_t)30) + 1) : 0;
        }
    }
    auto prefault = std::make_unique<HeapPrefault>(node_bytes);
    auto hint = info_ids.end();
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        const KeyAt *last = &keys[i];
        for (; j < keys.size() && memcmp(keys[j].key, keys[i].key, key_len) == 0; j++)
            if (keys[j].order > last->order)
                last = &keys[j];
        // A new key's value holds, for now, the length its last line will
        // give it (short enough to need no allocation).
        size_t before = info_ids.size();
        auto it = info_ids.try_emplace(hint, std::string(keys[i].key, key_len));
        if (info_ids.size() != before)
            it->second = unset_value + std::to_string(last->len);
        prefault->check();
        for (size_t k = i; k < j; k++)
            slot[keys[k].order] = it;
        hint = std::next(it);
        i = j;
    }
    std::vector<KeyAt>().swap(keys);
    // Room for the values, in key order, once the keys are gone.
    prefault = std::make_unique<HeapPrefault>(value_bytes);
    for (auto &kv : info_ids) {
        if (!kv.second.empty() && kv.second[0] == unset_value[0]) {
            kv.second.reserve(strtoul(kv.second.c_str() + 1, NULL, 10));
            kv.second.resize(1);
            prefault->check();
        }
    }
    prefault.reset();

    size_t order = 0;
    bool changed = false;
    second([&](const char *line, size_t len) {
        if (!is_record(line, len))
            return;
        char key[key_len];
        lower_key(line, key);
        if (order < slot.size() && memcmp(slot[order]->first.data(), key, key_len) == 0) {
            slot[order]->second.assign(line + value_start, len - value_start);
        } else {
            changed = true;
            take_line(line, len);
        }
        order++;
    });
    if (order != slot.size())
        changed = true;
    if (changed) {
        for (auto it = info_ids.begin(); it != info_ids.end();)
            it = it->second == unset_value ? info_ids.erase(it) : std::next(it);
    }
}

// Reads one database file in large pieces and stores its records, holding
// no copy of the whole text or of its lines beside the map; the file is read
// twice (see merge_readings). False when the file cannot be opened or is not
// a regular file.
bool load_records(const std::string &path)
{
    int fd = open_regular_file(path.c_str());
    if (fd < 0)
        return false;
    auto from_fd = [fd](char *buf, size_t size) { return read(fd, buf, size); };
    struct stat st;
    size_t size = fstat(fd, &st) == 0 ? (size_t)st.st_size : 0;
    merge_readings([&](const LineFn &take) { read_lines(from_fd, take); },
                   [&](const LineFn &take) {
                       if (lseek(fd, 0, SEEK_SET) == 0)
                           read_lines(from_fd, take);
                   },
                   size);
    close(fd);
    return true;
}

} // namespace

void read_lines(const std::function<ssize_t(char *, size_t)> &read_some, const LineFn &take)
{
    std::vector<char> buf(64 * 1024);
    size_t have = 0; // bytes of an unfinished line at the start of buf
    for (;;) {
        if (have == buf.size()) // a line longer than the buffer
            buf.resize(buf.size() * 2);
        ssize_t n = read_some(buf.data() + have, buf.size() - have);
        if (n <= 0)
            break;
        const char *start = buf.data();
        const char *end = buf.data() + have + n;
        const char *scan = buf.data() + have;
        while (const char *nl = (const char *)memchr(scan, '\n', (size_t)(end - scan))) {
            take(start, (size_t)(nl - start));
            start = scan = nl + 1;
        }
        have = (size_t)(end - start);
        memmove(buf.data(), start, have);
    }
    if (have > 0)
        take(buf.data(), have);
}

void merge_database_readings(const std::string &first, const std::string &second)
{
    auto from_text = [](const std::string &text) {
        return [&text](const LineFn &take) {
            // Small pieces, so that lines cross the ends of reads.
            size_t at = 0;
            read_lines(
                [&](char *buf, size_t size) {
                    size_t n = std::min({size, text.size() - at, (size_t)7});
                    memcpy(buf, text.data() + at, n);
                    at += n;
                    return (ssize_t)n;
                },
                take);
        };
    };
    merge_readings(from_text(first), from_text(second), first.size());
}

namespace {

void gpulib_getdescription(const std::string &search_XvendorXdev)
{
    if (!infodb_loaded)
        load_infodb();
    std::string id = search_XvendorXdev;
    lower_prefix(id, key_len);
    auto it = info_ids.find(id);
    if (it != info_ids.end()) {
        write_record(id, it->second, std::string::npos);
        fflush(stdout);
    }
}

} // namespace

void load_infodb_from(const std::string &search_path)
{
    std::vector<std::string> filenames;
    splitlines(search_path, filenames, ':');

    // Later files first, so the earliest file of the path has the last word.
    for (size_t i = filenames.size(); i-- > 0;) {
        if (load_records(filenames[i]))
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
    // Flushed once at the end instead of after every line. On a terminal the
    // stream is line-buffered, so each line still appears as it is written.
    // Into a pipe or file the lines go out in large blocks instead of a
    // system call each; nothing else writes while the listing runs.
    if (isatty(fileno(stdout))) {
        for (const auto &kv : info_ids)
            write_record(kv.first, kv.second, list_cut);
        fflush(stdout);
        return;
    }
    const size_t block_size = 64 * 1024;
    std::string block;
    block.reserve(block_size + 2 * list_cut + 2);
    for (const auto &kv : info_ids) {
        block.append(kv.first, 0, list_cut);
        block += ' ';
        block.append(kv.second, 0, list_cut);
        block += '\n';
        if (block.size() >= block_size) {
            fwrite_unlocked(block.data(), 1, block.size(), stdout);
            block.clear();
        }
    }
    fwrite_unlocked(block.data(), 1, block.size(), stdout);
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
