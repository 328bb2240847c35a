// SPDX-License-Identifier: MIT
// The VDPAU report module's callers of the decoder query.

#include "vdpauinfo/vdpauinfo.h"

#include <stdio.h>

uint8_t is_hwSupport(void)
{
    static const decoder_profile families[] = {MPEG1, MPEG2, MPEG4, H264, VC1, DIVX4, DIVX5, HEVC};
    VDP_Decoder_t record;
    for (decoder_profile f : families) {
        if (vdp_Iter_decoderInfo(f, &record) != 0)
            return 1;
    }
    return 0;
}

void test_vdpauinfo_main(void)
{
    VDP_Decoder_t record;
    unsigned int n = vdp_Iter_decoderInfo(H264, &record);
    printf("test: %d, %s", n, record.ret_info);
}
