// SPDX-License-Identifier: MIT
// Internals of the decoder library shared between its modules and the tests:
// GPU identification, the capability cache and the two decoder probes.
#ifndef TARVIO_VDPAU_WRAPPER_H
#define TARVIO_VDPAU_WRAPPER_H

#include <va/va.h>

#include "libtarvio/libtarvio_decoder.h"
#include "tarvio_config.h"

#define TARVIO_ZHAOXIN_CODE 7447u  // 0x1d17, Zhaoxin's vendor id
#define TARVIO_HISI_CODE 4884u     // 0x1314, a HiSilicon machine
#define TARVIO_PROBE_MARKER 373u
#define TARVIO_INFOMEM_ENTRIES 39

#ifdef __cplusplus
extern "C" {
#endif

// Which probes to run; only ever set.
extern TARVIO_EXPORT bool try_dec_vdpau;
extern TARVIO_EXPORT bool try_dec_vaapi;

// The text every list begins with, and the one after each name.
extern TARVIO_EXPORT char namec[4];
extern TARVIO_EXPORT char tmpc[2];

// Capability cache: entry i describes sub-profile i.
extern VDP_Decoder_t decoder_infoMem[TARVIO_INFOMEM_ENTRIES];

VDP_Decoder_e va_to_VDP_Profile(VAProfile profile);

char *strlowr(char *str);
int is_hisi_GPU(void);
unsigned int iter_gpu(void);

void vdpInfo_Decoder(VDP_Decoder_t *v_queryinfo);
int VDP_create_decodeInfo_Mem(void);
int VAAPI_create_decodeInfo_Mem(void);

#ifdef __cplusplus
}
#endif

#endif
