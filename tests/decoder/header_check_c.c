// SPDX-License-Identifier: MIT
/* The public header as a C client sees it: alone, and together with the
 * VDPAU header, which declares the same truth-value type. */
#include "libtarvio_decoder.h"
#include <vdpau/vdpau.h>

#include <stddef.h>

_Static_assert(sizeof(VDP_Decoder_t) == 6 * 4 + 512, "record size");
_Static_assert(offsetof(VDP_Decoder_t, is_supported) == 4, "is_supported");
_Static_assert(offsetof(VDP_Decoder_t, max_macroblocks) == 20, "max_macroblocks");
_Static_assert(offsetof(VDP_Decoder_t, ret_info) == 24, "ret_info");
_Static_assert(sizeof(decoder_profile) == 4 && sizeof(VDP_Decoder_e) == 4, "32-bit enums");
_Static_assert(_MAXNULL == 9 && HEVC == 8 && _decoder_maxnull == 29, "values");

size_t header_check_c_record_size(void) { return sizeof(VDP_Decoder_t); }
size_t header_check_c_ret_info_offset(void) { return offsetof(VDP_Decoder_t, ret_info); }
