// SPDX-License-Identifier: MIT
/*
 * Stand-ins for libtarvio.so in the self-test's tests: built once with the
 * query entry that leaves one descriptor open, once without the entry.
 */
#include <fcntl.h>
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
#else
EXPORT unsigned int vdp_Iter_decoder_info(int index, struct record *r)
{
    (void)index;
    memset(r, 0, sizeof *r);
    return 0;
}
#endif
