/* SPDX-License-Identifier: MIT */
/*
 * Lists what the graphics devices of the machine decode in hardware, through
 * libtarvio's per-device interface (tarvio.h): one line per device,
 * interface and profile.
 *
 *   tarvio-decoders [DEVICE...]
 *
 * DEVICE is a PCI address (0000:01:00.0) or a DRM render node
 * (/dev/dri/renderD128); without one, every display controller is listed.
 * Exit status 1 when a question fails.
 *
 * Build: cc -o tarvio-decoders tarvio-decoders.c $(pkg-config --cflags --libs libtarvio)
 */
#include <stdio.h>
#include <tarvio.h>

static int list(const char *device)
{
    tarvio_decoder *decoders;
    size_t count;
    int code = tarvio_decoders(device, &decoders, &count);
    if (code != 0) {
        printf("tarvio-decoders: %s: %s\n", device ? device : "every device",
               tarvio_strerror(code));
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        const tarvio_decoder *d = tarvio_decoder_at(decoders, i);
        const char *pci = tarvio_decoder_pci_address(d);
        const char *node = tarvio_decoder_render_node(d);
        printf("tarvio-decoders: %s %s %s: %s %s, %d-bit %s, up to %ux%u\n",
               *pci ? pci : "(device unknown)", *node ? node : "-",
               tarvio_api_name(tarvio_decoder_api(d)), tarvio_codec_name(tarvio_decoder_codec(d)),
               tarvio_decoder_profile(d), tarvio_decoder_bit_depth(d),
               tarvio_chroma_name(tarvio_decoder_chroma(d)), tarvio_decoder_max_width(d),
               tarvio_decoder_max_height(d));
    }
    tarvio_decoders_free(decoders);
    return 0;
}

int main(int argc, char **argv)
{
    int failed = 0;
    if (argc < 2)
        return list(NULL);
    for (int i = 1; i < argc; i++)
        failed |= list(argv[i]);
    return failed;
}
