// SPDX-License-Identifier: MIT
#include "queryinfo/osutils.h"

#include <string.h>
#include <unistd.h>

#include "regular_file.h"

// Turns files and texts into lines. loadfile collects what for_each_line passes on, and
// for_each_line feeds the reads of a descriptor to read_lines, which cuts them in one reused
// buffer. splitlines does the same for a text already in memory, at a separator the caller picks.
bool loadfile(const std::string &file, std::vector<std::string> &list)
{
    std::vector<std::string> lines;
    if (!for_each_line(file, [&](const char *line, size_t len) { lines.emplace_back(line, len); }))
        return false;
    list.swap(lines);
    return true;
}

bool for_each_line(const std::string &file, const LineFn &take)
{
    int fd = open_regular_file(file.c_str());
    if (fd < 0)
        return false;
    read_lines([fd](char *buf, size_t size) { return read(fd, buf, size); }, take);
    close(fd);
    return true;
}

void read_lines(const std::function<ssize_t(char *, size_t)> &read_some, const LineFn &take)
{
    std::vector<char> buf(64 * 1024);
    size_t have = 0; // bytes of an unfinished line at the start of buf
    for (;;) {
        // A full buffer would ask for 0 bytes, and the 0 that comes back would pass for the end of
        // the text.
        if (have == buf.size()) // a line longer than the buffer
            buf.resize(buf.size() * 2);
        ssize_t n = read_some(buf.data() + have, buf.size() - have);
        if (n <= 0)
            break; // end of file, or an error: keep what was read so far
        const char *start = buf.data();
        const char *end = buf.data() + have + n;
        // The bytes kept from before hold no line feed, so only the new ones are searched.
        const char *scan = buf.data() + have;
        while (const char *nl = (const char *)memchr(scan, '\n', (size_t)(end - scan))) {
            take(start, (size_t)(nl - start));
            start = scan = nl + 1;
        }
        // After "ab\ncd" the tail "cd" stays and have is 2; a next read of "e\n" completes the
        // line "cde".
        have = (size_t)(end - start);
        // The tail can overlap the start of the buffer, which memcpy does not allow.
        memmove(buf.data(), start, have);
    }
    if (have > 0)
        take(buf.data(), have);
}

size_t splitlines(const std::string &s, std::vector<std::string> &lines, char separator)
{
    lines.clear();
    if (s.empty())
        return 0;

    size_t pos = 0;
    while (pos < s.size()) {
        size_t sep = s.find(separator, pos);
        if (sep == std::string::npos) {
            lines.emplace_back(s, pos);
            break;
        }
        lines.emplace_back(s, pos, sep - pos);
        pos = sep + 1;
    }
    return lines.size();
}
