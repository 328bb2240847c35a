// SPDX-License-Identifier: MIT
// Self-test of the installed decoder library, used the way a client program
// uses it: loaded by file name, entry looked up by name.

#include "common/dec_test.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include "libtarvio/libtarvio_decoder.h"
#include "tarvio_config.h"
#include "util/exit_hook.h"
#include "util/io.h"
#include "util/redirect.h"

namespace {

const char fd_dir_unreadable[] = "Couldn't open /proc/self/fd; skipping file descriptor leak test\n";

// Entries of /proc/self/fd, the directory's own descriptor included;
// *readable says whether it could be read (0 when not).
int count_fds(bool *readable)
{
    DIR *dir = opendir("/proc/self/fd");
    *readable = dir != NULL;
    if (!dir)
        return 0;
    int count = 0;
    while (readdir(dir))
        count++;
    closedir(dir);
    return count;
}

// Far beyond what a call of the library prints.
const size_t library_output_max = 16u << 20;

// Standard output and error diverted into files of their own while a call
// of the library runs, so that what it prints can be shown where the call
// stands in the text. A stream whose file cannot be had is left alone: the
// library then writes to it directly.
class Capture {
public:
    void begin()
    {
        // Only what the call writes is to be caught.
        fflush(stdout);
        fflush(stderr);
        for (int i = 0; i < 2; i++) {
            files_[i] = memfd_create("tarvio-selftest", MFD_CLOEXEC);
            if (files_[i] >= 0 && !streams_[i].begin(i + 1, files_[i])) {
                close(files_[i]);
                files_[i] = -1;
            }
        }
    }
    LibraryOutput finish()
    {
        fflush(stdout);
        fflush(stderr);
        LibraryOutput got;
        std::string *const into[2] = {&got.out, &got.err};
        for (int i = 0; i < 2; i++) {
            if (files_[i] < 0)
                continue;
            streams_[i].end();
            // Read from the start, where the call began writing.
            if (lseek(files_[i], 0, SEEK_SET) == 0)
                read_all(files_[i], into[i], library_output_max);
            close(files_[i]);
            files_[i] = -1;
        }
        return got;
    }

private:
    int files_[2] = {-1, -1};
    Redirect streams_[2];
};

// Runs call with what it prints caught into *into. A call that ends the
// process has its output kept like any other, and the run so far is shown
// before the process goes.
template <typename Call>
void in_library(SelfTestFacts &facts, LibraryOutput *into, void (*at_end)(const SelfTestFacts &),
                Call call)
{
    Capture capture;
    capture.begin();
    {
        const ExitHook hook([&] {
            *into = capture.finish();
            facts.ended_early = true;
            if (at_end)
                at_end(facts);
        });
        call();
    }
    *into = capture.finish();
}

typedef unsigned int (*iter_decoder_fn)(decoder_profile, VDP_Decoder_t *);

void write_text(FILE *stream, const std::string &text)
{
    if (stream)
        fwrite(text.data(), 1, text.size(), stream);
}

void write_output(const LibraryOutput &o, FILE *out, FILE *err)
{
    write_text(out, o.out);
    write_text(err, o.err);
}

void print_text(const SelfTestFacts &facts)
{
    selftest_print(facts, stdout, stderr);
}

} // namespace

int countOpenFDs()
{
    bool readable;
    int count = count_fds(&readable);
    if (!readable)
        fputs(fd_dir_unreadable, stderr);
    return count;
}

// The self-test's three questions: the family asked, its name in the facts
// and what the text calls the question.
static const struct {
    decoder_profile family;
    const char *name;
    const char *label;
} questions[] = {{H264, "H264", "--2-test"}, {MPEG2, "MPEG2", "--3-test"}, {VC1, "VC1", "--2-test"}};

bool selftest_question(const std::string &name, const char **family, const char **label)
{
    for (const auto &q : questions)
        if (name == q.name) {
            *family = q.name;
            *label = q.label;
            return true;
        }
    return false;
}

SelfTestFacts selftest_run(void (*at_end)(const SelfTestFacts &))
{
    using Stage = SelfTestFacts::Stage;
    SelfTestFacts f;
    char path[256];
    snprintf(path, sizeof path, "%s/%s", TARVIO_LIBDIR, TARVIO_SELFTEST_LIBRARY);
    f.library = path;
    const int before = count_fds(&f.counted_before);

    struct timeval tpstart, tpend;
    void *driver = NULL;
    iter_decoder_fn vdp_Iter_decoderInfo = NULL;
    f.reached = Stage::loading;
    in_library(f, &f.load, at_end, [&] {
        gettimeofday(&tpstart, NULL);
        driver = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
        // The entry is reached only through the loaded file, never by a
        // direct call into this program's own copy of the code.
        vdp_Iter_decoderInfo =
            driver ? (iter_decoder_fn)dlsym(driver, "vdp_Iter_decoderInfo") : NULL;
        if (!vdp_Iter_decoderInfo) {
            const char *why = dlerror();
            f.load_error = why ? why : "unknown error";
            // A library without the entry is as unusable as one that does
            // not load.
            if (driver)
                dlclose(driver);
        }
    });
    if (!vdp_Iter_decoderInfo) {
        f.reached = Stage::unusable;
        return f;
    }

    f.reached = Stage::asking;
    VDP_Decoder_t head;
    memset(&head, 0, sizeof head);
    for (const auto &q : questions) {
        f.answers.emplace_back();
        SelfTestFacts::Answer &a = f.answers.back();
        a.family = q.name;
        a.label = q.label;
        in_library(f, &a.during, at_end,
                   [&] { a.result = vdp_Iter_decoderInfo(q.family, &head); });
        a.text.assign(head.ret_info, strnlen(head.ret_info, sizeof head.ret_info));
        a.answered = true;
    }
    gettimeofday(&tpend, NULL);

    f.reached = Stage::unloading;
    in_library(f, &f.unload, at_end, [&] { dlclose(driver); });

    int32_t usec = (int32_t)((tpend.tv_sec - tpstart.tv_sec) * 1000000 +
                             (tpend.tv_usec - tpstart.tv_usec));
    f.time_ms = usec / 1000.0;
    f.descriptors_left_open = count_fds(&f.counted_after) - before;
    f.reached = Stage::finished;
    return f;
}

void selftest_print(const SelfTestFacts &f, FILE *out, FILE *err)
{
    using Stage = SelfTestFacts::Stage;
    if (out)
        fprintf(out, "path:%s\n", f.library.c_str());
    if (!f.counted_before)
        write_text(err, fd_dir_unreadable);
    if (f.reached == Stage::counted)
        return;
    write_output(f.load, out, err);
    if (f.reached == Stage::loading)
        return;
    if (f.reached == Stage::unusable) {
        if (out)
            fprintf(out, "open( %s )fail\n ", f.library.c_str());
        return;
    }
    // The answers end without a line feed: each runs straight on into what
    // the library prints during the next question.
    for (const SelfTestFacts::Answer &a : f.answers) {
        write_output(a.during, out, err);
        if (a.answered && out)
            fprintf(out, "%s: %d, %s", a.label, (int)a.result, a.text.c_str());
    }
    if (f.reached == Stage::asking)
        return;
    write_output(f.unload, out, err);
    if (f.reached == Stage::unloading)
        return;
    if (out)
        fprintf(out, "Used   Time:%f ms\n ", f.time_ms);
    if (!f.counted_after)
        write_text(err, fd_dir_unreadable);
    if (!err)
        return;
    if (f.descriptors_left_open == 0)
        fprintf(err, "ok match in the number of open file descriptors!\n");
    else
        fprintf(err, "Mismatch in the number %d of open file descriptors!\n",
                f.descriptors_left_open);
}

void dec_test()
{
    print_text(selftest_run(print_text));
}
