// SPDX-License-Identifier: MIT
// The library's record lookup tells a matching first column without copying
// the line; it must agree with taking the column as get_field does.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "csv_parse.h"

// Takes its expected answers from get_field itself, pairing each line with each query, so the two
// functions are held to the same rule for quotes, empty columns and line ends.
TEST(CsvMatch, FirstColumnAsGetFieldTakesIt)
{
    const char *const lines[] = {
        "10de:1c82,GP107,GeForce GTX 1050 Ti,NVIDIA,0x0300,ffff:ffff,nouveau,vdpau\n",
        "10de:1c82\n",
        "10de:1c82",
        ",,10de:1c82,x\n",
        "\"10de:1c82\",x\n",
        "10\"de:1c\"82,x\n",
        "10de:1c82 ,x\n",
        "10DE:1C82,x\n",
        "10de:1c8,x\n",
        "10de:1c822,x\n",
        "\"\",x\n",
        ",,,\n",
        "",
        "\n",
        "# comment, not a record\n",
    };
    const char *const queries[] = {"10de:1c82", "10de:1c82\n", "10de:1c8",  "10DE:1C82",
                                   "",          "\"10de:1c82\"", "#",      "# comment",
                                   "\n",        "10de:1c82 "};
    for (const char *line : lines) {
        for (const char *q : queries) {
            // The lines are string literals, so get_field works on a fresh heap copy for each
            // query.
            char *copy = strdup(line);
            char *field = get_field(copy, epci_vid_pid);
            // A null field counts as no match even for the empty query, so first_field_equals must
            // say false there too. The later free accepts null.
            bool want = field && strcmp(field, q) == 0;
            free(field);
            free(copy);
            EXPECT_EQ(first_field_equals(line, q), want) << "line [" << line << "] query [" << q
                                                         << "]";
        }
    }
}
