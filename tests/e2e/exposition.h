// SPDX-License-Identifier: MIT
// What the metrics tests read of an exposition: its families parsed back
// into names, help, types and samples, and the verdict of Debian's
// promtool on the text.
#pragma once

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace tarvio_test {

struct Sample {
    std::map<std::string, std::string> labels;
    double value = 0;
    std::string text; // the value as written
};

struct Family {
    std::string help, type;
    std::vector<Sample> samples;
};

// The families by name. A line the parser cannot read is a test failure.
inline std::map<std::string, Family> parse_exposition(const std::string &text)
{
    std::map<std::string, Family> out;
    for (const std::string &line : lines_of(text)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            const size_t sp = line.find(' ', 7);
            Family &f = out[line.substr(7, sp - 7)];
            (line[2] == 'H' ? f.help : f.type) = line.substr(sp + 1);
            continue;
        }
        Sample s;
        size_t at = line.find_first_of("{ ");
        const std::string name = line.substr(0, at);
        if (at != std::string::npos && line[at] == '{') {
            at++;
            while (line[at] != '}') {
                const size_t eq = line.find("=\"", at);
                const std::string label = line.substr(at, eq - at);
                std::string value;
                for (at = eq + 2; at < line.size() && line[at] != '"'; at++) {
                    if (line[at] == '\\') {
                        at++;
                        value += line[at] == 'n' ? '\n' : line[at];
                    } else {
                        value += line[at];
                    }
                }
                s.labels[label] = value;
                at++; // the closing quote
                if (line[at] == ',')
                    at++;
            }
            at++;
        }
        if (at >= line.size() || line[at] != ' ' || !out.count(name)) {
            ADD_FAILURE() << "exposition line not understood: " << line;
            continue;
        }
        s.text = line.substr(at + 1);
        s.value = strtod(s.text.c_str(), nullptr);
        out[name].samples.push_back(s);
    }
    return out;
}

// The samples of a family whose labels include every one of labels.
inline std::vector<Sample> samples_of(const std::map<std::string, Family> &families,
                                      const std::string &name,
                                      const std::map<std::string, std::string> &labels = {})
{
    std::vector<Sample> out;
    auto it = families.find(name);
    if (it == families.end())
        return out;
    for (const Sample &s : it->second.samples) {
        bool all = true;
        for (const auto &l : labels)
            all &= s.labels.count(l.first) && s.labels.at(l.first) == l.second;
        if (all)
            out.push_back(s);
    }
    return out;
}

// The one sample of a family with these labels: its value, or NaN (with a
// failure) when there is not exactly one.
inline double value_of(const std::map<std::string, Family> &families, const std::string &name,
                       const std::map<std::string, std::string> &labels = {})
{
    const std::vector<Sample> s = samples_of(families, name, labels);
    if (s.size() != 1) {
        std::string which;
        for (const auto &l : labels)
            which += l.first + "=" + l.second + " ";
        ADD_FAILURE() << s.size() << " samples of " << name << " " << which;
        return strtod("nan", nullptr);
    }
    return s[0].value;
}

// promtool's findings on the text ("" when it accepts it); a skip reason in
// *skip when promtool is not installed.
inline std::string promtool_findings(const std::string &text, std::string *skip)
{
    if (access("/usr/bin/promtool", X_OK) != 0) {
        *skip = "promtool is not installed (Debian's prometheus package)";
        return "";
    }
    char path[] = "/tmp/tarvio-promtool.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
        if (fd >= 0)
            close(fd);
        return "cannot write the text for promtool";
    }
    close(fd);
    const Result r = run_capture({"/bin/sh", "-c", std::string("promtool check metrics < ") + path});
    unlink(path);
    return r.status == 0 ? "" : "status " + std::to_string(r.status) + ": " + r.out + r.err;
}

#define EXPECT_PROMTOOL_ACCEPTS(text)                                    \
    do {                                                                 \
        std::string skip_;                                               \
        const std::string found_ = tarvio_test::promtool_findings(text, &skip_); \
        if (!skip_.empty())                                              \
            GTEST_SKIP() << skip_;                                       \
        EXPECT_EQ(found_, "") << text;                                   \
    } while (0)

} // namespace tarvio_test
