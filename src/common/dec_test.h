// SPDX-License-Identifier: MIT
#ifndef TARVIO_DEC_TEST_H
#define TARVIO_DEC_TEST_H

#include <stdio.h>

#include <string>
#include <vector>

// What the library printed while one of its calls ran. The text puts it
// where the call stands: between the answers, which run straight on into it.
struct LibraryOutput {
    std::string out; // standard output
    std::string err; // standard error
};

// What one run of the self-test found, gathered without printing.
struct SelfTestFacts {
    // How far the run got.
    enum class Stage {
        counted,   // path built, descriptors counted
        loading,   // in the loading of the library and the look-up of its entry
        unusable,  // the library did not load or lacks the entry: the test ends there
        asking,    // in the question answers.size()
        unloading, // in the unloading
        finished,  // timed, descriptors counted again
    };
    Stage reached = Stage::counted;
    // The process ended inside a call of the library at the stage reached
    // (the library or a driver it loaded ended it).
    bool ended_early = false;

    std::string library; // the file loaded
    bool counted_before = true; // /proc/self/fd could be read before loading
    LibraryOutput load;  // the unloading of an unusable library included
    std::string load_error; // the loader's reason when the library is unusable
    struct Answer {
        const char *family = ""; // "H264", "MPEG2", "VC1"
        const char *label = "";  // what the text calls the question
        bool answered = false; // false: the process ended inside the question
        unsigned int result = 0;
        std::string text; // the record's ret_info
        LibraryOutput during;
    };
    std::vector<Answer> answers;
    LibraryOutput unload;
    double time_ms = 0;
    bool counted_after = true; // /proc/self/fd could be read after unloading
    int descriptors_left_open = 0; // the count after minus the count before
};

// Loads the installed decoder library, asks it three questions, unloads it
// and counts descriptors before and after, printing nothing: what the
// library prints meanwhile is kept in the facts. When the library ends the
// process, at_end is shown the facts of the run so far on the way out.
SelfTestFacts selftest_run(void (*at_end)(const SelfTestFacts &));

// The question of the self-test whose family is named name: its name and
// label as the facts hold them (static texts). False for no question.
bool selftest_question(const std::string &name, const char **family, const char **label);

// The self-test's text: standard output to out, standard error to err;
// a null stream is left out.
void selftest_print(const SelfTestFacts &facts, FILE *out, FILE *err);

// The self-test with its text.
void dec_test();
// Entries of /proc/self/fd, or 0 (after a message) when it cannot be read.
int countOpenFDs();

#endif
