// SPDX-License-Identifier: MIT
#include "osutils.h"

#include <unistd.h>

#include "regular_file.h"

bool loadfile(const std::string &file, std::vector<std::string> &list)
{
    int fd = open_regular_file(file.c_str());
    if (fd < 0)
        return false;

    std::string text;
    char buf[1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break; // end of file, or an error: keep what was read so far
        text.append(buf, (size_t)n);
    }
    close(fd);
    splitlines(text, list, '\n');
    return true;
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
