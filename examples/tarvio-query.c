// SPDX-License-Identifier: MIT
/*
 * tarvio-query: asks libtarvio which codec families this machine decodes in
 * hardware, and up to which picture size.
 *
 * Build it against the installed library:
 *
 *     cc -o tarvio-query tarvio-query.c $(pkg-config --cflags --libs libtarvio)
 *
 * Usage: tarvio-query [FAMILY...]
 *
 * FAMILY is a family name as in dec_str (MPEG1, MPEG2, MPEG4, H264, VC1,
 * DIVX4, DIVX5, HEVC); without one, every family is asked about. The
 * library prints its own diagnostic lines on standard output too; this
 * program's lines start with "tarvio-query: ".
 */
#include <libtarvio_decoder.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The record crosses the library boundary: the library fills the caller's
 * copy, so both sides must agree on this layout. */
_Static_assert(sizeof(VDP_Decoder_t) == 6 * 4 + 512, "VDP_Decoder_t size");
_Static_assert(offsetof(VDP_Decoder_t, max_width) == 8, "max_width offset");
_Static_assert(offsetof(VDP_Decoder_t, max_macroblocks) == 20, "max_macroblocks offset");
_Static_assert(offsetof(VDP_Decoder_t, ret_info) == 24, "ret_info offset");

/* Results above 8 are the library's short-cuts for hardware it answers with
 * fixed limits, without probing. */
enum { MAX_SUBPROFILES = 8 };

static void ask(decoder_profile family)
{
    VDP_Decoder_t rec;
    unsigned int n = vdp_Iter_decoderInfo(family, &rec);
    const char *name = dec_str[family];

    if (n == 0) {
        printf("tarvio-query: %s: no hardware decoding\n", name);
    } else if (n > MAX_SUBPROFILES) {
        printf("tarvio-query: %s: fixed limits %ux%u (answer %u)\n", name, rec.max_width,
               rec.max_height, n);
    } else {
        /* The record describes the last supported sub-profile; ret_info
         * lists them all. */
        const char *last = (size_t)rec.func < decoder_profile_count
                               ? decoder_2profiles[rec.func].name
                               : "?";
        printf("tarvio-query: %s: %u sub-profile%s%s\n", name, n, n == 1 ? "" : "s",
               rec.ret_info);
        printf("tarvio-query: %s: %s%s up to %ux%u, level %u, %u macroblocks\n", name, last,
               rec.is_supported ? "" : " (not marked supported)", rec.max_width,
               rec.max_height, rec.max_level, rec.max_macroblocks);
    }
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        for (int f = MPEG1; f <= HEVC; f++)
            ask((decoder_profile)f);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        int found = 0;
        for (int f = MPEG1; f <= HEVC && !found; f++) {
            if (strcmp(argv[i], dec_str[f]) == 0) {
                ask((decoder_profile)f);
                found = 1;
            }
        }
        if (!found) {
            fprintf(stderr, "tarvio-query: unknown codec family %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
