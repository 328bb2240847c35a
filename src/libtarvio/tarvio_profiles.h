// SPDX-License-Identifier: MIT
// The per-device interface's vocabulary: what each VA-API and VDPAU decoder
// profile is (codec, profile name, nominal bit depth and chroma), and the
// record a list holds.
#ifndef TARVIO_PROFILES_H
#define TARVIO_PROFILES_H

#include <stddef.h>
#include <stdint.h>

#include "libtarvio/tarvio.h"

// One record of a list. Its texts belong to the library's cache, which
// keeps them for as long as the library is loaded; a list copies only the
// pointers.
struct tarvio_decoder {
    const char *pci_address;
    const char *render_node;
    const char *driver;
    const char *profile;
    int api;
    int codec;
    int bit_depth;
    int chroma;
    unsigned max_width;
    unsigned max_height;
};

// An encoding record: the facts it shares with a decoding one, and its own.
struct tarvio_encoder {
    tarvio_decoder base;
    int entrypoint;         // enum tarvio_entrypoint
    unsigned rate_controls; // TARVIO_RC_* bits
};

struct tarvio_profile_info {
    int codec;        // enum tarvio_codec
    const char *name; // the profile's name within its codec
    int bit_depth;    // the largest the profile allows
    int chroma;       // enum tarvio_chroma: the fullest the profile allows
};

// A VAProfile's meaning; null for profiles that decode no codec of the list
// (VAProfileNone, VAProfileProtected, profiles newer than this table).
const tarvio_profile_info *tarvio_va_profile(int va_profile);

// Narrows a profile's nominal bit depth and chroma to what a decoding
// configuration's VAConfigAttribRTFormat value offers. A value that names
// no YUV format leaves them as they are.
void tarvio_apply_rt_format(uint32_t rt_format, int *bit_depth, int *chroma);

// The enum tarvio_entrypoint of a VAEntrypoint; 0 for one that encodes
// nothing the interface lists.
int tarvio_va_encode_entrypoint(int va_entrypoint);

// The TARVIO_RC_* bits of a VAConfigAttribRateControl value: the modes
// this version names; 0 for a value that says nothing.
unsigned tarvio_rate_controls_of(uint32_t va_rate_control);

struct tarvio_vdpau_profile {
    uint32_t id; // VdpDecoderProfile
    tarvio_profile_info info;
};

// Every decoder profile the VDPAU header of the build knows.
extern const tarvio_vdpau_profile tarvio_vdpau_profiles[];
extern const size_t tarvio_vdpau_profile_count;

// The kernel drivers of the devices a VDPAU driver module (libvdpau_NAME)
// runs on; null for a module that may run on any device (such as one that
// goes through another interface).
const char *const *tarvio_vdpau_module_kernel_drivers(const char *module);

#endif
