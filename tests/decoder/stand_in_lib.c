// SPDX-License-Identifier: MIT
/*
 * Stand-ins for libtarvio.so in the self-test's tests: built once with the
 * query entry that leaves one descriptor open, once without the entry, and
 * once with an entry that talks on both streams.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct record {
    unsigned int fields[6];
    char ret_info[512];
};

#ifdef STAND_IN_LEAKY
EXPORT unsigned int vdp_Iter_decoderInfo(int index, struct record *r)
{
    static int opened;
    memset(r, 0, sizeof *r);
    if (!opened)
        opened = open("/dev/null", O_RDONLY) >= 0;
    strcpy(r->ret_info, index == 4 ? ": H264_MAIN," : ": OTHER,");
    return 1;
}
#elif defined(STAND_IN_TALKING)
/* Prints on standard output (without line feeds, as the tool's own answers)
 * and on standard error while it is loaded, asked and unloaded, and answers
 * family N with N and ": FN,". STAND_IN_EXIT_IN names where it ends the
 * process with status 3 instead: "load", or a family's number. */
static int ending;

static int ends_in(const char *where)
{
    const char *e = getenv("STAND_IN_EXIT_IN");
    return e && strcmp(e, where) == 0;
}

__attribute__((constructor)) static void loaded(void)
{
    printf("[load-out]");
    fprintf(stderr, "[load-err]\n");
    if (ends_in("load")) {
        ending = 1;
        exit(3);
    }
}

__attribute__((destructor)) static void unloaded(void)
{
    if (ending)
        return;
    printf("[unload-out]");
    fprintf(stderr, "[unload-err]\n");
}

EXPORT unsigned int vdp_Iter_decoderInfo(int index, struct record *r)
{
    char family[16];
    memset(r, 0, sizeof *r);
    printf("[ask-%d-out]", index);
    fprintf(stderr, "[ask-%d-err]\n", index);
    snprintf(family, sizeof family, "%d", index);
    if (ends_in(family)) {
        ending = 1;
        exit(3);
    }
    snprintf(r->ret_info, sizeof r->ret_info, ": F%d,", index);
    return (unsigned int)index;
}
#else
EXPORT unsigned int vdp_Iter_decoder_info(int index, struct record *r)
{
    (void)index;
    memset(r, 0, sizeof *r);
    return 0;
}
#endif
