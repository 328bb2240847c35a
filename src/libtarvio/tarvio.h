/* SPDX-License-Identifier: MIT */
/*
 * libtarvio, the per-device interface: for each graphics device of the
 * machine, which codecs and profiles it decodes in hardware, through which
 * video interface, up to which picture size and bit depth; and which it
 * encodes, through which entry point, with which rate-control modes.
 *
 *   tarvio_decoder *list;
 *   size_t n;
 *   if (tarvio_decoders(NULL, &list, &n) == 0) {
 *       for (size_t i = 0; i < n; i++) {
 *           const tarvio_decoder *d = tarvio_decoder_at(list, i);
 *           printf("%s %s %s\n", tarvio_decoder_pci_address(d),
 *                  tarvio_codec_name(tarvio_decoder_codec(d)),
 *                  tarvio_decoder_profile(d));
 *       }
 *       tarvio_decoders_free(list);
 *   }
 *
 * A record is read only through the functions below, never through its
 * layout: records can then gain facts in later versions without breaking a
 * client built against this one, and the list needs no size field that
 * every client would have to step by. Usable from C and C++. No function
 * prints, exits or touches the host's environment, signals, locale or
 * streams; every function may be called from several threads at once.
 */
#ifndef TARVIO_H
#define TARVIO_H

#include <stddef.h>

#if defined(__GNUC__)
#define TARVIO_API __attribute__((visibility("default")))
#else
#define TARVIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codecs. Values are part of the binary interface; new ones are appended. */
enum tarvio_codec {
    TARVIO_CODEC_MPEG1 = 1,
    TARVIO_CODEC_MPEG2 = 2,
    TARVIO_CODEC_MPEG4 = 3, /* MPEG-4 Part 2 */
    TARVIO_CODEC_H263 = 4,
    TARVIO_CODEC_H264 = 5,
    TARVIO_CODEC_VC1 = 6,
    TARVIO_CODEC_HEVC = 7,
    TARVIO_CODEC_VP8 = 8,
    TARVIO_CODEC_VP9 = 9,
    TARVIO_CODEC_AV1 = 10,
    TARVIO_CODEC_JPEG = 11,
    TARVIO_CODEC_VVC = 12 /* reported only where the VA-API library knows it */
};

/* The video interface a record was found through. */
enum tarvio_api {
    TARVIO_API_VAAPI = 1,
    TARVIO_API_VDPAU = 2
};

/* Chroma subsampling of the decoded pictures. */
enum tarvio_chroma {
    TARVIO_CHROMA_400 = 1, /* monochrome */
    TARVIO_CHROMA_420 = 2,
    TARVIO_CHROMA_422 = 3,
    TARVIO_CHROMA_444 = 4
};

/* One decoding capability: one (device, interface, profile). Opaque. */
typedef struct tarvio_decoder tarvio_decoder;

/*
 * The decode capabilities of one device, or of every display controller when
 * device is NULL. device is a PCI address ("0000:01:00.0") or a DRM render
 * node path ("/dev/dri/renderD129"). On success returns 0 and sets *list and
 * *count (a device that decodes nothing gives 0 records and a list that must
 * still be freed); on failure returns a negative errno-style code, sets
 * *list to NULL and *count to 0:
 *   -EINVAL  a null list or count, or a device text of neither form (a
 *            text of PATH_MAX bytes or more is no path)
 *   -ENODEV  no display controller at that address or render node
 *   -EIO     the one device asked about offers no working video interface
 *   -ENOMEM  out of memory
 *   -EBUSY   called by a video driver from inside this library's own
 *            question to that driver, on the same thread; or, in the
 *            child of a fork made while another thread was asking the
 *            drivers, a question not answered completely before the fork
 * Answers are kept per device for the life of the process, whatever the
 * question calls the device: asking again asks no driver and reads no file
 * (a node named other than by its own path is looked up, by its device
 * number, on each question). A question that names no device keeps
 * nothing.
 */
TARVIO_API int tarvio_decoders(const char *device, tarvio_decoder **list, size_t *count);

/* Releases a list from tarvio_decoders(); NULL is allowed. */
TARVIO_API void tarvio_decoders_free(tarvio_decoder *list);

/* The record at index (0 to count - 1) of a list; NULL past its end. */
TARVIO_API const tarvio_decoder *tarvio_decoder_at(const tarvio_decoder *list, size_t index);

/* The device: PCI address "0000:01:00.0"; its render node, "" if none. */
TARVIO_API const char *tarvio_decoder_pci_address(const tarvio_decoder *d);
TARVIO_API const char *tarvio_decoder_render_node(const tarvio_decoder *d);
/* The driver's own description of itself (VA vendor string or VDPAU
 * information string), "" if it gave none. */
TARVIO_API const char *tarvio_decoder_driver(const tarvio_decoder *d);
/* enum tarvio_api */
TARVIO_API int tarvio_decoder_api(const tarvio_decoder *d);
/* enum tarvio_codec */
TARVIO_API int tarvio_decoder_codec(const tarvio_decoder *d);
/* The profile's name within its codec: "Main", "Main 10", "High",
 * "Profile 0", "Advanced", "Baseline" ... */
TARVIO_API const char *tarvio_decoder_profile(const tarvio_decoder *d);
/* Largest bit depth per sample, 8, 10 or 12. */
TARVIO_API int tarvio_decoder_bit_depth(const tarvio_decoder *d);
/* enum tarvio_chroma: the fullest chroma format the profile decodes to. */
TARVIO_API int tarvio_decoder_chroma(const tarvio_decoder *d);
/* Largest picture, in pixels; 0 when the driver did not say. */
TARVIO_API unsigned tarvio_decoder_max_width(const tarvio_decoder *d);
TARVIO_API unsigned tarvio_decoder_max_height(const tarvio_decoder *d);

/* Names for the enumerations and the error codes; never NULL ("unknown"
 * for a value this version does not know). */
TARVIO_API const char *tarvio_codec_name(int codec);
TARVIO_API const char *tarvio_api_name(int api);
TARVIO_API const char *tarvio_chroma_name(int chroma);
TARVIO_API const char *tarvio_strerror(int code);

/* ---- Encoding ----
 *
 * The encode counterpart of tarvio_decoders(), under the same rules. Its
 * records are of their own type: an encoder has facts a decoder has not
 * (its entry point, its rate-control modes), and a decoder list cannot be
 * handed to an encoder accessor by mistake.
 */

/* How a record's encoder works. */
enum tarvio_entrypoint {
    TARVIO_ENTRYPOINT_FULL_POWER = 1, /* VA-API's VAEntrypointEncSlice */
    TARVIO_ENTRYPOINT_LOW_POWER = 2,  /* VAEntrypointEncSliceLP: a fixed-function encoder */
    TARVIO_ENTRYPOINT_PICTURE = 3     /* VAEntrypointEncPicture: whole pictures (JPEG) */
};

/* Rate-control modes, one bit each, as a set; the values are those of
 * libva's VA_RC_* and part of the binary interface. */
#define TARVIO_RC_NONE 0x00000001u
#define TARVIO_RC_CBR 0x00000002u
#define TARVIO_RC_VBR 0x00000004u
#define TARVIO_RC_VCM 0x00000008u
#define TARVIO_RC_CQP 0x00000010u
#define TARVIO_RC_VBR_CONSTRAINED 0x00000020u
#define TARVIO_RC_ICQ 0x00000040u
#define TARVIO_RC_MB 0x00000080u
#define TARVIO_RC_CFS 0x00000100u
#define TARVIO_RC_PARALLEL 0x00000200u
#define TARVIO_RC_QVBR 0x00000400u
#define TARVIO_RC_AVBR 0x00000800u
#define TARVIO_RC_TCBRC 0x00001000u

/* One encoding capability: one (device, interface, profile, entry point).
 * Opaque. */
typedef struct tarvio_encoder tarvio_encoder;

/*
 * The encode capabilities of one device, or of every display controller when
 * device is NULL; the device texts, results, error codes and keeping of
 * answers are those of tarvio_decoders(). Only a (profile, entry point) for
 * which the driver makes a configuration is listed: an entry point the
 * driver advertises but refuses to configure is left out. -EIO: the one
 * device asked about has no working encoding interface. Encoders and
 * decoders are asked and kept apart: neither question asks the drivers for
 * the other's answer.
 */
TARVIO_API int tarvio_encoders(const char *device, tarvio_encoder **list, size_t *count);

/* Releases a list from tarvio_encoders(); NULL is allowed. */
TARVIO_API void tarvio_encoders_free(tarvio_encoder *list);

/* The record at index (0 to count - 1) of a list; NULL past its end. */
TARVIO_API const tarvio_encoder *tarvio_encoder_at(const tarvio_encoder *list, size_t index);

/* As for a decoder record; "" or 0 for a NULL record. */
TARVIO_API const char *tarvio_encoder_pci_address(const tarvio_encoder *e);
TARVIO_API const char *tarvio_encoder_render_node(const tarvio_encoder *e);
TARVIO_API const char *tarvio_encoder_driver(const tarvio_encoder *e);
TARVIO_API int tarvio_encoder_api(const tarvio_encoder *e);
TARVIO_API int tarvio_encoder_codec(const tarvio_encoder *e);
TARVIO_API const char *tarvio_encoder_profile(const tarvio_encoder *e);
/* enum tarvio_entrypoint */
TARVIO_API int tarvio_encoder_entrypoint(const tarvio_encoder *e);
/* Largest bit depth per sample and fullest chroma format (enum
 * tarvio_chroma) of the pictures it takes: the profile's, narrowed to the
 * driver's VAConfigAttribRTFormat. */
TARVIO_API int tarvio_encoder_bit_depth(const tarvio_encoder *e);
TARVIO_API int tarvio_encoder_chroma(const tarvio_encoder *e);
/* Largest picture, in pixels (the driver's VAConfigAttribMaxPictureWidth
 * and Height, else its configuration's surface limits); 0 when the driver
 * did not say. */
TARVIO_API unsigned tarvio_encoder_max_width(const tarvio_encoder *e);
TARVIO_API unsigned tarvio_encoder_max_height(const tarvio_encoder *e);
/* The rate-control modes it accepts, TARVIO_RC_* bits (only those this
 * version names); 0 when the driver did not say. */
TARVIO_API unsigned tarvio_encoder_rate_controls(const tarvio_encoder *e);

/* Names, never NULL ("unknown" for a value this version does not know):
 * "full-power", "low-power", "picture"; and of one TARVIO_RC_* bit,
 * libva's own suffix ("CBR", "VBR", "CQP", "ICQ", "QVBR", "AVBR" ...), for
 * 0 or several bits "unknown". */
TARVIO_API const char *tarvio_entrypoint_name(int entrypoint);
TARVIO_API const char *tarvio_rate_control_name(unsigned mode);

#ifdef __cplusplus
}
#endif

#endif
