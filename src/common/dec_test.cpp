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

int countOpenFDs()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) {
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
    char path[256];
    snprintf(path, sizeof path, "%s/%s", TARVIO_LIBDIR, TARVIO_SELFTEST_LIBRARY);
    printf("path:%s\n", path);

    int nOpenFDs = countOpenFDs();
    struct timeval tpstart, tpend;
    gettimeofday(&tpstart, NULL);

    void *driver = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    // The entry is reached only through the loaded file, never by a direct
    // call into this program's own copy of the code.
    iter_decoder_fn vdp_Iter_decoderInfo =
        driver ? (iter_decoder_fn)dlsym(driver, "vdp_Iter_decoderInfo") : NULL;
    if (!vdp_Iter_decoderInfo) {
        // A library without the entry is as unusable as one that does not load.
        if (driver)
            dlclose(driver);
        printf("open( %s )fail\n ", path);
        return;
    }

    VDP_Decoder_t head;
    unsigned int n = vdp_Iter_decoderInfo(H264, &head);
    printf("--2-test: %d, %s", n, head.ret_info);
    n = vdp_Iter_decoderInfo(MPEG2, &head);
    printf("--3-test: %d, %s", n, head.ret_info);
    n = vdp_Iter_decoderInfo(VC1, &head);
    printf("--2-test: %d, %s", n, head.ret_info);

    gettimeofday(&tpend, NULL);
    dlclose(driver);

    int32_t usec = (int32_t)((tpend.tv_sec - tpstart.tv_sec) * 1000000 +
                             (tpend.tv_usec - tpstart.tv_usec));
    double timeuse = usec / 1000.0;
    printf("Used   Time:%f ms\n ", timeuse);

    int diff = countOpenFDs() - nOpenFDs;
    if (diff == 0)
        fprintf(stderr, "ok match in the number of open file descriptors!\n");
    else
        fprintf(stderr, "Mismatch in the number %d of open file descriptors!\n", diff);
}
