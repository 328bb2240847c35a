// SPDX-License-Identifier: MIT
/*
 * libtarvio: which video codecs the graphics hardware of this machine
 * decodes, and up to which picture size.
 *
 * A client asks about one codec family with vdp_Iter_decoderInfo() and gets
 * back the number of the family's supported sub-profiles, with the limits of
 * the last one in a record of its own. Usable from C and C++; the record
 * layout and the enumeration values are part of the binary interface.
 */
#ifndef LIBTARVIO_DECODER_H
#define LIBTARVIO_DECODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define LIBTARVIO_API __attribute__((visibility("default")))
#else
#define LIBTARVIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The same truth value as VDPAU's; declared here so that clients need not
 * include the VDPAU headers. */
#ifndef _VDPAU_H
typedef int32_t VdpBool;
#endif

/* The codec family a client asks about. */
typedef enum {
    UN_KNOW = 0,
    MPEG1 = 1,
    MPEG2 = 2,
    MPEG4 = 3,
    H264 = 4,
    VC1 = 5,
    DIVX4 = 6,
    DIVX5 = 7,
    HEVC = 8,
    _MAXNULL = 9
} decoder_profile;

/* Decoder sub-profiles: the rows of decoder_2profiles. */
typedef enum {
    decoder_profiles_MPEG1 = 0,
    decoder_profiles_MPEG2_SIMPLE = 1,
    decoder_profiles_MPEG2_MAIN = 2,
    decoder_profiles_H264_BASELINE = 3,
    decoder_profiles_H264_MAIN = 4,
    decoder_profiles_H264_HIGH = 5,
    decoder_profiles_VC1_SIMPLE = 6,
    decoder_profiles_VC1_MAIN = 7,
    decoder_profiles_VC1_ADVANCED = 8,
    decoder_profiles_MPEG4_PART2_SP = 9,
    decoder_profiles_MPEG4_PART2_ASP = 10,
    decoder_profiles_DIVX4_QMOBILE = 11,
    decoder_profiles_DIVX4_MOBILE = 12,
    decoder_profiles_DIVX4_HOME_THEATER = 13,
    decoder_profiles_DIVX4_HD_1080P = 14,
    decoder_profiles_DIVX5_QMOBILE = 15,
    decoder_profiles_DIVX5_MOBILE = 16,
    decoder_profiles_DIVX5_HOME_THEATER = 17,
    decoder_profiles_DIVX5_HD_1080P = 18,
    decoder_profiles_H264_CONSTRAINED_BASELINE = 19,
    decoder_profiles_H264_EXTENDED = 20,
    decoder_profiles_H264_PROGRESSIVE_HIGH = 21,
    decoder_profiles_H264_CONSTRAINED_HIGH = 22,
    decoder_profiles_H264_HIGH_444_PREDICTIVE = 23,
    decoder_profiles_HEVC_MAIN = 24,
    decoder_profiles_HEVC_MAIN_10 = 25,
    decoder_profiles_HEVC_MAIN_STILL = 26,
    decoder_profiles_HEVC_MAIN_12 = 27,
    decoder_profiles_HEVC_MAIN_444 = 28,
    _decoder_maxnull = 29 /* no sub-profile; never reported */
} VDP_Decoder_e;

/* The result record: six 32-bit fields, then the text. */
typedef struct {
    VDP_Decoder_e func;
    VdpBool is_supported;
    uint32_t max_width;
    uint32_t max_height;
    uint32_t max_level;
    uint32_t max_macroblocks;
    char ret_info[512];
} VDP_Decoder_t;

/* One row of the profile table. */
typedef struct _decoder_t {
    const char *abbr;  /* family text, one of dec_str */
    const char *name;  /* sub-profile name */
    uint32_t id;       /* VDPAU decoder profile number */
    uint32_t max_width;
    uint32_t max_height;
} decoder_t;

/* One row of the VDPAU name tables. */
typedef struct {
    const char *name;
    uint32_t id;
    uint32_t aux;
} Desc;

/* The profile table (31 rows: the sub-profiles, a copy of the last one, and
 * a catch-all row) and the family texts indexed by decoder_profile. */
extern LIBTARVIO_API const decoder_t decoder_2profiles[31];
extern LIBTARVIO_API const size_t decoder_profile_count;
extern LIBTARVIO_API const char *const dec_str[10];

/* Asks about one codec family (index 0 to 9). Returns the number of the
 * family's supported sub-profiles (0 to 8), or 7447 on a Zhaoxin GPU and
 * 4884 on a HiSilicon machine, which are answered by fixed limits. */
LIBTARVIO_API unsigned int vdp_Iter_decoderInfo(decoder_profile index, VDP_Decoder_t *result);

#ifdef __cplusplus
}
#endif

#endif
