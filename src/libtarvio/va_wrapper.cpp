// SPDX-License-Identifier: MIT
// Constant tables of the decoder library and the VA-API to sub-profile map.

#include <va/va.h>

#include "libtarvio/libtarvio_decoder.h"
#include "tarvio_config.h"
#include "libtarvio/vdpau_wrapper.h"

// Row k describes sub-profile k. Row 29 repeats row 28 so that the "no
// sub-profile" value still indexes a valid row; row 30 catches everything.
extern const decoder_t decoder_2profiles[31] = {
    {"MPEG1", "MPEG1", 0, 0, 0},
    {"MPEG2", "MPEG2_SIMPLE", 1, 0, 0},
    {"MPEG2", "MPEG2_MAIN", 2, 0, 0},
    {"H264", "H264_BASELINE", 6, 0, 0},
    {"H264", "H264_MAIN", 7, 0, 0},
    {"H264", "H264_HIGH", 8, 0, 0},
    {"VC1", "VC1_SIMPLE", 9, 0, 0},
    {"VC1", "VC1_MAIN", 10, 0, 0},
    {"VC1", "VC1_ADVANCED", 11, 0, 0},
    {"MPEG4", "MPEG4_PART2_SP", 12, 0, 0},
    {"MPEG4", "MPEG4_PART2_ASP", 13, 0, 0},
    {"DIVX4", "DIVX4_QMOBILE", 14, 0, 0},
    {"DIVX4", "DIVX4_MOBILE", 15, 0, 0},
    {"DIVX4", "DIVX4_HOME_THEATER", 16, 0, 0},
    {"DIVX4", "DIVX4_HD_1080P", 17, 0, 0},
    {"DIVX5", "DIVX5_QMOBILE", 18, 0, 0},
    {"DIVX5", "DIVX5_MOBILE", 19, 0, 0},
    {"DIVX5", "DIVX5_HOME_THEATER", 20, 0, 0},
    {"DIVX5", "DIVX5_HD_1080P", 21, 0, 0},
    {"H264", "H264_CONSTRAINED_BASELINE", 22, 0, 0},
    {"H264", "H264_EXTENDED", 23, 0, 0},
    {"H264", "H264_PROGRESSIVE_HIGH", 24, 0, 0},
    {"H264", "H264_CONSTRAINED_HIGH", 25, 0, 0},
    {"H264", "H264_HIGH_444_PREDICTIVE", 26, 0, 0},
    {"HEVC", "HEVC_MAIN", 100, 0, 0},
    {"HEVC", "HEVC_MAIN_10", 101, 0, 0},
    {"HEVC", "HEVC_MAIN_STILL", 102, 0, 0},
    {"HEVC", "HEVC_MAIN_12", 103, 0, 0},
    {"HEVC", "HEVC_MAIN_444", 104, 0, 0},
    {"HEVC", "HEVC_MAIN_444", 104, 0, 0},
    {"UN_KNOW_DEC", "UN_KNOW_DECODER", 65535, 0, 0},
};

// Comes to 31, counting the repeated row 29 and the catch-all row 30, so a loop up to this count
// meets HEVC_MAIN_444 twice and ends on an entry that is no real profile.
extern const size_t decoder_profile_count =
    sizeof decoder_2profiles / sizeof decoder_2profiles[0];

// Holds the codec names used in the first column of decoder_2profiles, each once, with "_NULL" in
// front. The order is not that of the rows: MPEG4 comes before H264 here. Without extern, a const
// array would be private to its source file in C++.
extern const char *const dec_str[10] = {
    "_NULL", "MPEG1", "MPEG2", "MPEG4", "H264", "VC1", "DIVX4", "DIVX5", "HEVC", "UN_KNOW_DEC",
};

// Maps a VAProfile to the sub-profile that stands for it in decoder_2profiles. Several profiles
// may share one, so the mapping cannot be reversed.
VDP_Decoder_e va_to_VDP_Profile(VAProfile profile)
{
    // As a switch over plain integers, this is not checked against libva's enumerators: a profile
    // that libva adds goes to the default until it is given a case.
    switch ((int)profile) {
    case VAProfileMPEG2Simple: return decoder_profiles_MPEG2_SIMPLE;
    case VAProfileMPEG2Main: return decoder_profiles_MPEG2_MAIN;
    case VAProfileMPEG4Simple: return decoder_profiles_MPEG4_PART2_SP;
    case VAProfileMPEG4Main: return decoder_profiles_MPEG4_PART2_ASP;
    case VAProfileH264Main: return decoder_profiles_H264_MAIN;
    case VAProfileH264High: return decoder_profiles_H264_HIGH;
    case VAProfileVC1Simple: return decoder_profiles_VC1_SIMPLE;
    case VAProfileVC1Main: return decoder_profiles_VC1_MAIN;
    case VAProfileVC1Advanced: return decoder_profiles_VC1_ADVANCED;
    case VAProfileH264ConstrainedBaseline: return decoder_profiles_H264_CONSTRAINED_BASELINE;
    // The table has no row for multiview or stereo, so this profile and the next are reported
    // under other High variants.
    case VAProfileH264MultiviewHigh: return decoder_profiles_H264_PROGRESSIVE_HIGH;
    case VAProfileH264StereoHigh: return decoder_profiles_H264_CONSTRAINED_HIGH;
    // Both plain HEVC profiles land on MAIN_STILL; only the screen-content
    // profiles reach MAIN and MAIN_10.
    case VAProfileHEVCMain: return decoder_profiles_HEVC_MAIN_STILL;
    case VAProfileHEVCMain10: return decoder_profiles_HEVC_MAIN_STILL;
    case VAProfileHEVCMain12: return decoder_profiles_HEVC_MAIN_12;
    case VAProfileHEVCSccMain: return decoder_profiles_HEVC_MAIN;
    case VAProfileHEVCSccMain10: return decoder_profiles_HEVC_MAIN_10;
    case VAProfileHEVCSccMain444: return decoder_profiles_HEVC_MAIN_444;
    // Codecs without a row, such as VP9, AV1 and JPEG, end here. Callers should test for this
    // value before indexing, because row 29 reads just like HEVC_MAIN_444.
    default: return _decoder_maxnull;
    }
}
