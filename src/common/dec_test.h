// SPDX-License-Identifier: MIT
#ifndef TARVIO_DEC_TEST_H
#define TARVIO_DEC_TEST_H

#include <string>
#include <vector>

// What one run of the self-test found, for the machine-readable output.
struct SelfTestFacts {
    std::string library;
    bool loaded = false;
    std::string load_error; // dlerror()'s text when the library is unusable
    struct Answer {
        const char *family;
        unsigned int result;
        std::string text; // the record's ret_info
    };
    std::vector<Answer> answers;
    double time_ms = 0;
    bool descriptors_counted = true;
    int descriptors_left_open = 0;
};

// Loads the installed decoder library, asks it three questions, and checks
// that loading and unloading left no descriptor open.
void dec_test();
// The same, also noting what it found in *facts.
void dec_test_into(SelfTestFacts *facts);
// Entries of /proc/self/fd, or 0 when it cannot be read.
int countOpenFDs();

#endif
