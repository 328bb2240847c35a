// SPDX-License-Identifier: MIT
// The VDPAU report of the tool (-u): what the machine's VDPAU driver offers,
// asked through query functions only (no surface, decoder or mixer is made).

#include <stdio.h>
#include <string.h>

#include "vdpauinfo.h"
#include "vdpauinfo_facts.h"

// Where the report notes its findings while it prints them; null when only
// the text is wanted.
static VdpauFacts *facts;

// The report's own device. It is never destroyed and its X connection never
// closed: the process ends right after the report.
static VDPDeviceImpl report_device;

static void rule(int dashes)
{
    for (int i = 0; i < dashes; i++)
        putchar('-');
    putchar('\n');
}

static void heading(const char *title, const char *columns, int dashes)
{
    printf("\n#  %s:\n", title);
    printf("%s\n", columns);
    rule(dashes);
}

void display_range(uint32_t aux, uint32_t minval, uint32_t maxval)
{
    switch (aux) {
    case DT_INT:
        printf("%8i %8i", (int32_t)minval, (int32_t)maxval);
        break;
    case DT_UINT:
        printf("%8u %8u", minval, maxval);
        break;
    case DT_FLOAT: {
        // The driver wrote floats into the two words: take their bits as they are.
        float fmin, fmax;
        memcpy(&fmin, &minval, sizeof fmin);
        memcpy(&fmax, &maxval, sizeof fmax);
        printf("%8.2f %8.2f", (double)fmin, (double)fmax);
        break;
    }
    default:
        break;
    }
}

void queryBaseInfo(VDPDeviceImpl *impl)
{
    // A driver may fail either call; print a placeholder rather than whatever
    // the output variables happened to hold.
    const char *info = NULL;
    uint32_t api = 0;
    bool have_info = impl->GetInformationString(&info) == VDP_STATUS_OK && info != NULL;
    bool have_api = impl->GetApiVersion(&api) == VDP_STATUS_OK;
    if (facts) {
        facts->have_api = have_api;
        facts->api_version = api;
        facts->have_info = have_info;
        if (have_info)
            facts->information = info;
    }
    if (have_api)
        printf("API version: %i\n", (int)api);
    else
        printf("API version: (unavailable)\n");
    printf("Information string: %s\n", have_info ? info : "(unavailable)");
}

void queryVideoSurface(VDPDeviceImpl *impl)
{
    heading("Video surface", "name   width height types", 43);
    for (size_t i = 0; i < chroma_type_count; i++) {
        VdpBool supported = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->VideoSurfaceQueryCapabilities(impl->device, chroma_types[i].id,
                                                           &supported, &width, &height);
        if (st != VDP_STATUS_OK || !supported)
            continue;
        printf("%-6s %5i %5i  ", chroma_types[i].name, (int)width, (int)height);
        VdpauFacts::Surface s{chroma_types[i].name, width, height, false, {}, {}};
        for (size_t k = 0; k < ycbcr_type_count; k++) {
            VdpBool bits = 0;
            if (impl->VideoSurfaceQueryGetPutBitsYCbCrCapabilities(
                    impl->device, chroma_types[i].id, ycbcr_types[k].id, &bits) == VDP_STATUS_OK &&
                bits) {
                printf("%s ", ycbcr_types[k].name);
                s.ycbcr.push_back(ycbcr_types[k].name);
            }
        }
        putchar('\n');
        if (facts)
            facts->video_surfaces.push_back(s);
    }
}

void queryDecoderCaps(VDPDeviceImpl *impl)
{
    heading("Decoder capabilities", "name                        level macbs width height", 52);
    for (size_t i = 0; i < decoder_profile_count; i++) {
        VdpBool supported = 0;
        uint32_t level = 0, macroblocks = 0, width = 0, height = 0;
        VdpStatus st = impl->DecoderQueryCapabilities(impl->device, decoder_2profiles[i].id,
                                                      &supported, &level, &macroblocks, &width,
                                                      &height);
        if (st != VDP_STATUS_OK || !supported)
            continue;
        printf("%-30s %2i %5i %5i %5i\n", decoder_2profiles[i].name, (int)level, (int)macroblocks,
               (int)width, (int)height);
        if (facts)
            facts->decoders.push_back({decoder_2profiles[i].id, decoder_2profiles[i].name, level,
                                       macroblocks, width, height});
    }
}

void queryOutputSurface(VDPDeviceImpl *impl)
{
    heading("Output surface", "name              width height nat types", 52);
    for (size_t i = 0; i < rgb_type_count; i++) {
        const uint32_t format = rgb_types[i].id;
        VdpBool supported = 0, native = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->OutputSurfaceQueryCapabilities(impl->device, format, &supported,
                                                            &width, &height);
        bool have_native = impl->OutputSurfaceQueryGetPutBitsNativeCapabilities(
                               impl->device, format, &native) == VDP_STATUS_OK &&
                           native;
        if (st != VDP_STATUS_OK || !supported)
            continue;
        printf("%-16s %5i %5i    %c  ", rgb_types[i].name, (int)width, (int)height,
               have_native ? 'y' : '-');
        VdpauFacts::Surface s{rgb_types[i].name, width, height, have_native, {}, {}};
        for (size_t k = 0; k < ycbcr_type_count; k++) {
            VdpBool bits = 0;
            if (impl->OutputSurfaceQueryPutBitsYCbCrCapabilities(impl->device, format,
                                                                 ycbcr_types[k].id,
                                                                 &bits) == VDP_STATUS_OK &&
                bits) {
                printf("%s ", ycbcr_types[k].name);
                s.ycbcr.push_back(ycbcr_types[k].name);
            }
        }
        for (size_t k = 0; k < indexed_type_count; k++) {
            VdpBool bits = 0;
            if (impl->OutputSurfaceQueryPutBitsIndexedCapabilities(
                    impl->device, format, indexed_types[k].id, VDP_COLOR_TABLE_FORMAT_B8G8R8X8,
                    &bits) == VDP_STATUS_OK &&
                bits) {
                printf("%s ", indexed_types[k].name);
                s.indexed.push_back(indexed_types[k].name);
            }
        }
        putchar('\n');
        if (facts)
            facts->output_surfaces.push_back(s);
    }
}

void queryBitmapSurface(VDPDeviceImpl *impl)
{
    heading("Bitmap surface", "name              width height", 30);
    for (size_t i = 0; i < rgb_type_count; i++) {
        VdpBool supported = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->BitmapSurfaceQueryCapabilities(impl->device, rgb_types[i].id,
                                                            &supported, &width, &height);
        if (st != VDP_STATUS_OK || !supported)
            continue;
        printf("%-16s %5i %5i\n", rgb_types[i].name, (int)width, (int)height);
        if (facts)
            facts->bitmap_surfaces.push_back({rgb_types[i].name, width, height, false, {}, {}});
    }
}

// One parameter or attribute row: name, support mark and, when the value has
// a type and the driver gives its range, the range.
static void mixer_value_row(const Desc &d, VdpStatus support_status, VdpBool supported,
                            VdpStatus (*range)(VDPDeviceImpl *, uint32_t, void *, void *),
                            VDPDeviceImpl *impl, std::vector<VdpauFacts::Value> *found)
{
    bool sup = support_status == VDP_STATUS_OK && supported;
    printf("%-32s %c  ", d.name, sup ? 'y' : '-');
    VdpauFacts::Value v{d.name, sup, d.aux, false, 0, 0};
    if (sup && d.aux != DT_NONE) {
        uint32_t minval = 0, maxval = 0;
        if (range(impl, d.id, &minval, &maxval) == VDP_STATUS_OK) {
            display_range(d.aux, minval, maxval);
            v.have_range = true;
            v.min = minval;
            v.max = maxval;
        }
    }
    putchar('\n');
    if (facts)
        found->push_back(v);
}

static VdpStatus parameter_range(VDPDeviceImpl *impl, uint32_t id, void *minval, void *maxval)
{
    return impl->VideoMixerQueryParameterValueRange(impl->device, id, minval, maxval);
}

static VdpStatus attribute_range(VDPDeviceImpl *impl, uint32_t id, void *minval, void *maxval)
{
    return impl->VideoMixerQueryAttributeValueRange(impl->device, id, minval, maxval);
}

void queryVideoMixer(VDPDeviceImpl *impl)
{
    heading("Video mixer", "feature name                    sup", 36);
    for (size_t i = 0; i < mixer_features_count; i++) {
        VdpBool supported = 0;
        if (impl->VideoMixerQueryFeatureSupport(impl->device, mixer_features[i].id, &supported) ==
                VDP_STATUS_OK &&
            supported) {
            printf("%-32s %c\n", mixer_features[i].name, 'y');
            if (facts)
                facts->features.push_back(mixer_features[i].name);
        }
    }

    printf("\n%s\n", "parameter name                  sup      min      max");
    rule(53);
    for (size_t i = 0; i < mixer_parameters_count; i++) {
        VdpBool supported = 0;
        VdpStatus st =
            impl->VideoMixerQueryParameterSupport(impl->device, mixer_parameters[i].id, &supported);
        mixer_value_row(mixer_parameters[i], st, supported, parameter_range, impl,
                        facts ? &facts->parameters : NULL);
    }

    printf("\n%s\n", "attribute name                  sup      min      max");
    rule(53);
    for (size_t i = 0; i < mixer_attributes_count; i++) {
        VdpBool supported = 0;
        VdpStatus st =
            impl->VideoMixerQueryAttributeSupport(impl->device, mixer_attributes[i].id, &supported);
        mixer_value_row(mixer_attributes[i], st, supported, attribute_range, impl,
                        facts ? &facts->attributes : NULL);
    }
    putchar('\n');
}

void vdpauinfo_main(void)
{
    if (!is_hwSupport())
        return;
    if (facts)
        facts->outcome = VdpauFacts::no_device;
    if (!vdpauinfo_init(&report_device)) {
        printf(" vdpauinfo_init return \n");
        return;
    }
    if (facts)
        facts->outcome = VdpauFacts::reported;
    queryBaseInfo(&report_device);
    queryVideoSurface(&report_device);
    queryDecoderCaps(&report_device);
    queryOutputSurface(&report_device);
    queryBitmapSurface(&report_device);
    queryVideoMixer(&report_device);
}

void vdpauinfo_collect(VdpauFacts *found)
{
    facts = found;
    vdpauinfo_main();
    facts = NULL;
}
