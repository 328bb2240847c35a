/* SPDX-License-Identifier: MIT */
/*
 * libtarvio, the per-device interface: for each graphics device of the
 * machine, which codecs and profiles it decodes in hardware, through which
 * video interface, up to which picture size and bit depth.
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

#ifdef __cplusplus
}
#endif

#endif
