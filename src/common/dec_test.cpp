// SPDX-License-Identifier: MIT
// Self-test of the installed decoder library, used the way a client program
// uses it: loaded by file name, entry looked up by name.

#include "dec_test.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include "libtarvio_decoder.h"
#include "tarvio_config.h"

static bool fd_dir_readable = true;

int countOpenFDs()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) {
        fd_dir_readable = false;
        fprintf(stderr, "Couldn't open /proc/self/fd; skipping file descriptor leak test\n");
        return 0;
    }
    int count = 0;
    while (readdir(dir))
        count++;
    closedir(dir);
    return count;
}

typedef unsigned int (*iter_decoder_fn)(decoder_profile, VDP_Decoder_t *);

void dec_test()
{
    dec_test_into(NULL);
}

void dec_test_into(SelfTestFacts *facts)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s", TARVIO_LIBDIR, TARVIO_SELFTEST_LIBRARY);
    printf("path:%s\n", path);
    if (facts)
        facts->library = path;
    fd_dir_readable = true;

    int nOpenFDs = countOpenFDs();
    struct timeval tpstart, tpend;
    gettimeofday(&tpstart, NULL);

    void *driver = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    // The entry is reached only through the loaded file, never by a direct
    // call into this program's own copy of the code.
    iter_decoder_fn vdp_Iter_decoderInfo =
        driver ? (iter_decoder_fn)dlsym(driver, "vdp_Iter_decoderInfo") : NULL;
    if (!vdp_Iter_decoderInfo) {
        if (facts) {
            const char *why = dlerror();
            facts->load_error = why ? why : "unknown error";
        }
        // A library without the entry is as unusable as one that does not load.
        if (driver)
            dlclose(driver);
        printf("open( %s )fail\n ", path);
        return;
    }

    if (facts)
        facts->loaded = true;
    // Each answer is printed as soon as it is had: the library's own lines
    // during the next question follow it.
    static const struct {
        decoder_profile family;
        const char *name;
        const char *label;
    } questions[] = {{H264, "H264", "--2-test"}, {MPEG2, "MPEG2", "--3-test"}, {VC1, "VC1", "--2-test"}};
    VDP_Decoder_t head;
    for (const auto &q : questions) {
        unsigned int n = vdp_Iter_decoderInfo(q.family, &head);
        printf("%s: %d, %s", q.label, n, head.ret_info);
        if (facts)
            facts->answers.push_back({q.name, n, head.ret_info});
    }

    gettimeofday(&tpend, NULL);
    dlclose(driver);

    int32_t usec = (int32_t)((tpend.tv_sec - tpstart.tv_sec) * 1000000 +
                             (tpend.tv_usec - tpstart.tv_usec));
    double timeuse = usec / 1000.0;
    printf("Used   Time:%f ms\n ", timeuse);

    int diff = countOpenFDs() - nOpenFDs;
    if (facts) {
        facts->time_ms = timeuse;
        facts->descriptors_counted = fd_dir_readable;
        facts->descriptors_left_open = diff;
    }
    if (diff == 0)
        fprintf(stderr, "ok match in the number of open file descriptors!\n");
    else
        fprintf(stderr, "Mismatch in the number %d of open file descriptors!\n", diff);
}
