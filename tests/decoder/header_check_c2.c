// SPDX-License-Identifier: MIT
/* The VDPAU header first, then the public header. */
#include <vdpau/vdpau.h>
#include "libtarvio_decoder.h"

VdpBool header_check_c2_truth(void) { return (VdpBool)1; }
