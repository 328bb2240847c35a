// SPDX-License-Identifier: MIT
// The VDPAU report of the tool (-u): what the machine's VDPAU driver offers,
// asked through query functions only (no surface, decoder or mixer is made).
// Each section is collected into VdpauFacts first, then written out.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vdpauinfo/vdpauinfo.h"
#include "util/exit_hook.h"
#include "util/text.h"
#include "vdpauinfo/vdpauinfo_facts.h"

// The report's own device. It is never destroyed and its X connection never
// closed: the process ends right after the report.
static VDPDeviceImpl report_device;

// Each case sets the union member that matches the returned type, so a caller must look at type
// before it reads a bound. The word 0xFFFFFFFF as minval becomes -1 under DT_INT and 4294967295
// under DT_UINT.
MixerRange mixer_range(uint32_t aux, uint32_t minval, uint32_t maxval)
{
    MixerRange r;
    switch (aux) {
    case DT_INT:
        r.type = DT_INT;
        r.min.i = (int32_t)minval;
        r.max.i = (int32_t)maxval;
        break;
    case DT_UINT:
        r.type = DT_UINT;
        r.min.u = minval;
        r.max.u = maxval;
        break;
    case DT_FLOAT: {
        // The driver wrote floats into the two words: take their bits as they are.
        float fmin, fmax;
        // Copying the bytes keeps the bit pattern, where a cast would convert the number:
        // 0x3F800000 copied this way is 1.0, while a cast of the same word would give
        // 1065353216.0.
        memcpy(&fmin, &minval, sizeof fmin);
        memcpy(&fmax, &maxval, sizeof fmax);
        r.type = DT_FLOAT;
        // Widening float to double is exact, so the text and the document start from the same
        // number the driver wrote.
        r.min.f = (double)fmin;
        r.max.f = (double)fmax;
        break;
    }
    default:
        r.type = DT_NONE;
        // The bounds get a defined value here too, so copying or inspecting the result of an
        // unknown aux does not touch uninitialised memory.
        r.min.u = r.max.u = 0;
        break;
    }
    return r;
}

// Prints the pair right-aligned in eight columns each, to sit under the min and max headings of
// render_values. With DT_FLOAT, the words 0xBF800000 and 0x3F800000 come out as -1.00 and 1.00.
// For DT_NONE the row simply stays empty after its support column.
void display_range(uint32_t aux, uint32_t minval, uint32_t maxval)
{
    const MixerRange r = mixer_range(aux, minval, maxval);
    switch (r.type) {
    case DT_INT: printf("%8i %8i", r.min.i, r.max.i); break;
    case DT_UINT: printf("%8u %8u", r.min.u, r.max.u); break;
    case DT_FLOAT: printf("%8.2f %8.2f", r.min.f, r.max.f); break;
    default: break;
    }
}

/* ---- Collecting: the driver's answers, nothing printed ---- */

// Each row is kept as soon as the query that makes it a row has answered,
// and completed by the queries after it, so that the facts are whole at
// every driver call.

static void collect_base(VDPDeviceImpl *impl, VdpauFacts *f)
{
    const char *info = NULL;
    // Starts at zero so that api_version holds a defined value even when the call fails; have_api
    // tells whether that value is an answer.
    uint32_t api = 0;
    // The null check matters as much as the status, because building a std::string from a null
    // pointer is undefined behaviour.
    f->have_info = impl->GetInformationString(&info) == VDP_STATUS_OK && info != NULL;
    f->have_api = impl->GetApiVersion(&api) == VDP_STATUS_OK;
    f->api_version = api;
    // The assignment copies the text, so the facts do not depend on how long the driver keeps its
    // own string.
    if (f->have_info)
        f->information = info;
}

static void collect_video_surfaces(VDPDeviceImpl *impl, VdpauFacts *f)
{
    for (size_t i = 0; i < chroma_type_count; i++) {
        VdpBool supported = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->VideoSurfaceQueryCapabilities(impl->device, chroma_types[i].id,
                                                           &supported, &width, &height);
        // A failed query and an unsupported type are treated alike: neither gets a row, and no
        // format questions follow for it.
        if (st != VDP_STATUS_OK || !supported)
            continue;
        // The row goes in with complete set to false before its formats are asked about. If the
        // process ends inside the loop below, the row is still printed with the formats found so
        // far, but without its line end.
        f->video_surfaces.push_back({chroma_types[i].name, width, height, false, {}, {}, false});
        // This reference stays valid because nothing is added to video_surfaces until the next
        // turn of the outer loop; another push_back while s is in use could move the row away.
        VdpauFacts::Surface &s = f->video_surfaces.back();
        for (size_t k = 0; k < ycbcr_type_count; k++) {
            VdpBool bits = 0;
            if (impl->VideoSurfaceQueryGetPutBitsYCbCrCapabilities(
                    impl->device, chroma_types[i].id, ycbcr_types[k].id, &bits) == VDP_STATUS_OK &&
                bits)
                s.ycbcr.push_back(ycbcr_types[k].name);
        }
        s.complete = true;
    }
}

static void collect_decoders(VDPDeviceImpl *impl, VdpauFacts *f)
{
    // One query answers everything about a profile, so a decoder row is stored finished and needs
    // no complete flag.
    for (size_t i = 0; i < decoder_profile_count; i++) {
        VdpBool supported = 0;
        uint32_t level = 0, macroblocks = 0, width = 0, height = 0;
        VdpStatus st = impl->DecoderQueryCapabilities(impl->device, decoder_2profiles[i].id,
                                                      &supported, &level, &macroblocks, &width,
                                                      &height);
        if (st != VDP_STATUS_OK || !supported)
            continue;
        f->decoders.push_back({decoder_2profiles[i].id, decoder_2profiles[i].name, level,
                               macroblocks, width, height});
    }
}

static void collect_output_surfaces(VDPDeviceImpl *impl, VdpauFacts *f)
{
    for (size_t i = 0; i < rgb_type_count; i++) {
        const uint32_t format = rgb_types[i].id;
        VdpBool supported = 0, native = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->OutputSurfaceQueryCapabilities(impl->device, format, &supported,
                                                            &width, &height);
        // Asked whatever the answer above: the driver sees the same calls.
        bool have_native = impl->OutputSurfaceQueryGetPutBitsNativeCapabilities(
                               impl->device, format, &native) == VDP_STATUS_OK &&
                           native;
        // The surface's own answer is tested after the native query, so a format that is skipped
        // here has still cost the driver two calls.
        if (st != VDP_STATUS_OK || !supported)
            continue;
        f->output_surfaces.push_back({rgb_types[i].name, width, height, have_native, {}, {}, false});
        VdpauFacts::Surface &s = f->output_surfaces.back();
        for (size_t k = 0; k < ycbcr_type_count; k++) {
            VdpBool bits = 0;
            if (impl->OutputSurfaceQueryPutBitsYCbCrCapabilities(impl->device, format,
                                                                 ycbcr_types[k].id,
                                                                 &bits) == VDP_STATUS_OK &&
                bits)
                s.ycbcr.push_back(ycbcr_types[k].name);
        }
        // Indexed formats go into a list of their own, which the text prints after the YCbCr names
        // on the same row. Each one is asked about with the same colour table format.
        for (size_t k = 0; k < indexed_type_count; k++) {
            VdpBool bits = 0;
            if (impl->OutputSurfaceQueryPutBitsIndexedCapabilities(
                    impl->device, format, indexed_types[k].id, VDP_COLOR_TABLE_FORMAT_B8G8R8X8,
                    &bits) == VDP_STATUS_OK &&
                bits)
                s.indexed.push_back(indexed_types[k].name);
        }
        s.complete = true;
    }
}

static void collect_bitmap_surfaces(VDPDeviceImpl *impl, VdpauFacts *f)
{
    for (size_t i = 0; i < rgb_type_count; i++) {
        VdpBool supported = 0;
        uint32_t width = 0, height = 0;
        VdpStatus st = impl->BitmapSurfaceQueryCapabilities(impl->device, rgb_types[i].id,
                                                            &supported, &width, &height);
        if (st != VDP_STATUS_OK || !supported)
            continue;
        // No further query belongs to a bitmap row, so it is complete at once; the native flag and
        // the two format lists stay at their empty values.
        f->bitmap_surfaces.push_back({rgb_types[i].name, width, height, false, {}, {}, true});
    }
}

typedef VdpStatus (*SupportQuery)(VDPDeviceImpl *, uint32_t, VdpBool *);
// The bounds are passed as void pointers because their type depends on the parameter or attribute
// asked about; collect_values hands over two 32-bit words and leaves their reading to mixer_range.
typedef VdpStatus (*RangeQuery)(VDPDeviceImpl *, uint32_t, void *, void *);

// Parameters or attributes: whether each is supported and, when its value
// has a type and the driver gives its range, the range's two words.
static void collect_values(VDPDeviceImpl *impl, const Desc *table, size_t count,
                           SupportQuery support, RangeQuery range,
                           std::vector<VdpauFacts::Value> *values)
{
    for (size_t i = 0; i < count; i++) {
        const Desc &d = table[i];
        VdpBool supported = 0;
        // The order of the test matters: supported is looked at after the status says the driver
        // answered.
        const bool sup = support(impl, d.id, &supported) == VDP_STATUS_OK && supported;
        // Unlike surfaces and features, an unsupported entry keeps its row and is shown with a
        // dash, so the list has one row for each table entry.
        values->push_back({d.name, sup, d.aux, false, 0, 0, false});
        VdpauFacts::Value &v = values->back();
        // An entry whose aux is DT_NONE has no printable range, so the driver is not asked for
        // one.
        if (sup && d.aux != DT_NONE) {
            uint32_t minval = 0, maxval = 0;
            // The driver writes through these pointers, so an entry with a type in the table must
            // have a value of at most 32 bits. When the query fails, have_range stays false and
            // the row shows its support mark alone.
            if (range(impl, d.id, &minval, &maxval) == VDP_STATUS_OK) {
                v.have_range = true;
                v.min = minval;
                v.max = maxval;
            }
        }
        // Reached also when no range was due or the range query failed: complete means that the
        // questions are over, not that a range was found.
        v.complete = true;
    }
}

// These four small functions give the entry points one common signature. The real ones are
// pointers filled in at run time inside impl, so a caller cannot name them without having the
// table at hand.
static VdpStatus parameter_support(VDPDeviceImpl *impl, uint32_t id, VdpBool *supported)
{
    return impl->VideoMixerQueryParameterSupport(impl->device, id, supported);
}

static VdpStatus attribute_support(VDPDeviceImpl *impl, uint32_t id, VdpBool *supported)
{
    return impl->VideoMixerQueryAttributeSupport(impl->device, id, supported);
}

static VdpStatus parameter_range(VDPDeviceImpl *impl, uint32_t id, void *minval, void *maxval)
{
    return impl->VideoMixerQueryParameterValueRange(impl->device, id, minval, maxval);
}

static VdpStatus attribute_range(VDPDeviceImpl *impl, uint32_t id, void *minval, void *maxval)
{
    return impl->VideoMixerQueryAttributeValueRange(impl->device, id, minval, maxval);
}

static void collect_features(VDPDeviceImpl *impl, VdpauFacts *f)
{
    // Features that fail or are unsupported leave no trace in the list, which is why
    // render_features can print a fixed y.
    for (size_t i = 0; i < mixer_features_count; i++) {
        VdpBool supported = 0;
        if (impl->VideoMixerQueryFeatureSupport(impl->device, mixer_features[i].id, &supported) ==
                VDP_STATUS_OK &&
            supported)
            f->features.push_back(mixer_features[i].name);
    }
}

static void collect_parameters(VDPDeviceImpl *impl, VdpauFacts *f)
{
    collect_values(impl, mixer_parameters, mixer_parameters_count, parameter_support,
                   parameter_range, &f->parameters);
}

static void collect_attributes(VDPDeviceImpl *impl, VdpauFacts *f)
{
    collect_values(impl, mixer_attributes, mixer_attributes_count, attribute_support,
                   attribute_range, &f->attributes);
}

/* ---- Rendering: the report's text ---- */

static void rule(int dashes)
{
    for (int i = 0; i < dashes; i++)
        putchar('-');
    putchar('\n');
}

static void heading(const char *title, const char *columns, int dashes)
{
    // The leading newline puts an empty line between this section and the text before it.
    printf("\n#  %s:\n", title);
    printf("%s\n", columns);
    rule(dashes);
}

static void names(const std::vector<std::string> &list)
{
    // Every name is followed by a space, the last one included, so a second list can continue the
    // same row directly, as render_output_surfaces does.
    for (const std::string &n : list)
        printf("%s ", n.c_str());
}

// A row's line end, which an unfinished row has not had yet.
static void line_end(bool complete)
{
    if (complete)
        putchar('\n');
}

static void render_base(const VdpauFacts &f)
{
    // A driver may fail either call; a placeholder shows where it did.
    if (f.have_api)
        printf("API version: %i\n", (int)f.api_version);
    else
        printf("API version: (unavailable)\n");
    printf("Information string: %s\n",
           f.have_info ? terminal_text(f.information).c_str() : "(unavailable)");
}

static void render_video_surfaces(const VdpauFacts &f)
{
    heading("Video surface", "name   width height types", 43);
    for (const VdpauFacts::Surface &s : f.video_surfaces) {
        printf("%-6s %5i %5i  ", s.name.c_str(), (int)s.width, (int)s.height);
        names(s.ycbcr);
        line_end(s.complete);
    }
}

static void render_decoders(const VdpauFacts &f)
{
    heading("Decoder capabilities", "name                        level macbs width height", 52);
    for (const VdpauFacts::Decoder &d : f.decoders)
        printf("%-30s %2i %5i %5i %5i\n", d.name.c_str(), (int)d.level, (int)d.macroblocks,
               (int)d.width, (int)d.height);
}

static void render_output_surfaces(const VdpauFacts &f)
{
    heading("Output surface", "name              width height nat types", 52);
    for (const VdpauFacts::Surface &s : f.output_surfaces) {
        printf("%-16s %5i %5i    %c  ", s.name.c_str(), (int)s.width, (int)s.height,
               s.native ? 'y' : '-');
        names(s.ycbcr);
        names(s.indexed);
        line_end(s.complete);
    }
}

static void render_bitmap_surfaces(const VdpauFacts &f)
{
    heading("Bitmap surface", "name              width height", 30);
    for (const VdpauFacts::Surface &s : f.bitmap_surfaces)
        printf("%-16s %5i %5i\n", s.name.c_str(), (int)s.width, (int)s.height);
}

static void render_features(const VdpauFacts &f)
{
    heading("Video mixer", "feature name                    sup", 36);
    for (const std::string &name : f.features)
        printf("%-32s %c\n", name.c_str(), 'y');
}

static void render_values(const char *columns, const std::vector<VdpauFacts::Value> &values)
{
    // There is no titled heading here, because parameters and attributes continue the Video mixer
    // section that render_features opens.
    printf("\n%s\n", columns);
    rule(53);
    for (const VdpauFacts::Value &v : values) {
        printf("%-32s %c  ", v.name.c_str(), v.supported ? 'y' : '-');
        // A supported entry can lack a range, so the test is on have_range and not on supported.
        if (v.have_range)
            display_range(v.aux, v.min, v.max);
        line_end(v.complete);
    }
}

static void render_parameters(const VdpauFacts &f)
{
    render_values("parameter name                  sup      min      max", f.parameters);
}

static void render_attributes(const VdpauFacts &f)
{
    render_values("attribute name                  sup      min      max", f.attributes);
}

// The mixer section ends with an empty line.
static void render_mixer_end(const VdpauFacts &)
{
    putchar('\n');
}

/* ---- The report ---- */

// The sections in report order: what is asked, and what is printed. The
// base lines follow both of their queries; every other section prints its
// heading before its first query.
static const struct {
    // vdpauinfo_render compares these values with reached, so the rows must stay in the order of
    // the Section enumeration.
    VdpauFacts::Section section;
    // Null for the closing row, which has nothing to ask; the collecting loop tests for it.
    void (*collect)(VDPDeviceImpl *, VdpauFacts *);
    void (*render)(const VdpauFacts &);
    // Tells whether an interrupted section still shows its heading and the rows found so far
    // (true) or nothing at all (false).
    bool printed_first;
} sections[] = {
    {VdpauFacts::Section::base, collect_base, render_base, false},
    {VdpauFacts::Section::video_surfaces, collect_video_surfaces, render_video_surfaces, true},
    {VdpauFacts::Section::decoders, collect_decoders, render_decoders, true},
    {VdpauFacts::Section::output_surfaces, collect_output_surfaces, render_output_surfaces, true},
    {VdpauFacts::Section::bitmap_surfaces, collect_bitmap_surfaces, render_bitmap_surfaces, true},
    {VdpauFacts::Section::mixer_features, collect_features, render_features, true},
    {VdpauFacts::Section::mixer_parameters, collect_parameters, render_parameters, true},
    {VdpauFacts::Section::mixer_attributes, collect_attributes, render_attributes, true},
    {VdpauFacts::Section::whole, NULL, render_mixer_end, true},
};

void vdpauinfo_collect(VdpauFacts *f)
{
    *f = VdpauFacts();
    // Returning here leaves the outcome at not_decodable, for which the renderer prints nothing.
    if (!is_hwSupport())
        return;
    if (!vdpauinfo_init(&report_device)) {
        f->outcome = VdpauFacts::no_device;
        return;
    }
    f->outcome = VdpauFacts::reported;
    for (const auto &s : sections) {
        // Set before the section's queries start, so that an exit during them finds the right
        // section marked as under way. The last turn sets it to whole.
        f->reached = s.section;
        if (s.collect)
            s.collect(&report_device, f);
    }
}

void vdpauinfo_render(const VdpauFacts &f)
{
    switch (f.outcome) {
    case VdpauFacts::not_decodable: return;
    case VdpauFacts::no_device: printf(" vdpauinfo_init return \n"); return;
    case VdpauFacts::reported: break;
    }
    // If the process ended during the decoder queries, reached is decoders: base and video
    // surfaces come before it and are printed, decoders equals it and is printed as far as it got,
    // and the later sections are left out.
    for (const auto &s : sections)
        if (s.section < f.reached || (s.section == f.reached && s.printed_first))
            s.render(f);
}

void vdpauinfo_main(void)
{
    // When the process ends during the queries (a driver that exits, Xlib
    // on a lost X connection), what was found by then is written out first.
    VdpauFacts facts;
    {
        // The hook holds facts by reference, so facts is declared outside this block and outlives
        // it. The block ends the hook's life before the normal rendering below, which keeps a
        // finished run from having two writers of the report.
        const ExitHook hook([&] { vdpauinfo_render(facts); });
        vdpauinfo_collect(&facts);
    }
    // All three outcomes of a normal return pass through here; the renderer decides whether that
    // means nothing, one line or the sections.
    vdpauinfo_render(facts);
}

// One section each, asked and printed at once, for callers that hold a
// device of their own.
void queryBaseInfo(VDPDeviceImpl *impl)
{
    // Text appears after both queries have returned, and no exit hook is set, so a process that
    // ends during them prints nothing of this section.
    VdpauFacts f;
    collect_base(impl, &f);
    render_base(f);
}

void queryVideoSurface(VDPDeviceImpl *impl)
{
    // The section's renderer is called directly, so outcome and reached play no part and can keep
    // their defaults.
    VdpauFacts f;
    collect_video_surfaces(impl, &f);
    render_video_surfaces(f);
}

void queryDecoderCaps(VDPDeviceImpl *impl)
{
    VdpauFacts f;
    collect_decoders(impl, &f);
    render_decoders(f);
}

void queryOutputSurface(VDPDeviceImpl *impl)
{
    VdpauFacts f;
    collect_output_surfaces(impl, &f);
    render_output_surfaces(f);
}

void queryBitmapSurface(VDPDeviceImpl *impl)
{
    VdpauFacts f;
    collect_bitmap_surfaces(impl, &f);
    render_bitmap_surfaces(f);
}

void queryVideoMixer(VDPDeviceImpl *impl)
{
    VdpauFacts f;
    collect_features(impl, &f);
    collect_parameters(impl, &f);
    collect_attributes(impl, &f);
    // The features must be written first, since their heading introduces the whole mixer section;
    // the empty line from render_mixer_end closes it.
    render_features(f);
    render_parameters(f);
    render_attributes(f);
    render_mixer_end(f);
}
