/* SPDX-License-Identifier: MIT */
/*
 * Lists what the graphics devices of the machine encode in hardware, through
 * libtarvio's per-device interface (tarvio.h): one line per device, profile
 * and entry point, with the rate-control modes the driver accepts.
 *
 *   tarvio-encoders [DEVICE...]
 *
 * DEVICE is a PCI address (0000:01:00.0) or a DRM render node
 * (/dev/dri/renderD128); without one, every display controller is listed.
 * Exit status 1 when a question fails.
 *
 * Build: cc -o tarvio-encoders tarvio-encoders.c $(pkg-config --cflags --libs libtarvio)
 */
#include <stdio.h>
#include <tarvio.h>

static void print_encoder(const tarvio_encoder *e)
{
    const char *pci = tarvio_encoder_pci_address(e);
    const char *node = tarvio_encoder_render_node(e);
    printf("tarvio-encoders: %s %s %s: %s %s, %s, %d-bit %s, up to %ux%u, rate control",
           pci, *node ? node : "-", tarvio_api_name(tarvio_encoder_api(e)),
           tarvio_codec_name(tarvio_encoder_codec(e)), tarvio_encoder_profile(e),
           tarvio_entrypoint_name(tarvio_encoder_entrypoint(e)), tarvio_encoder_bit_depth(e),
           tarvio_chroma_name(tarvio_encoder_chroma(e)), tarvio_encoder_max_width(e),
           tarvio_encoder_max_height(e));
    unsigned modes = tarvio_encoder_rate_controls(e);
    if (!modes)
        printf(" not named");
    for (unsigned bit = 1; bit; bit <<= 1)
        if (modes & bit)
            printf(" %s", tarvio_rate_control_name(bit));
    printf(" (%s)\n", tarvio_encoder_driver(e));
}

static int list(const char *device)
{
    tarvio_encoder *encoders;
    size_t count;
    int code = tarvio_encoders(device, &encoders, &count);
    if (code != 0) {
        printf("tarvio-encoders: %s: %s\n", device ? device : "every device",
               tarvio_strerror(code));
        return 1;
    }
    for (size_t i = 0; i < count; i++)
        print_encoder(tarvio_encoder_at(encoders, i));
    tarvio_encoders_free(encoders);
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
