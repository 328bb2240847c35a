// SPDX-License-Identifier: MIT
// The VDPAU report's text for facts that ended part-way (a process that
// ends during the queries), as a run printing along the way leaves it, and
// the one reading of a mixer value range that the text and the document
// share.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "vdpauinfo/vdpauinfo_facts.h"

namespace {

// Returns what vdpauinfo_render writes to standard output for f. It goes through gtest's capture,
// which allows one capture of a stream at a time, so don't call it while another one is open.
std::string rendered(const VdpauFacts &f)
{
    testing::internal::CaptureStdout();
    vdpauinfo_render(f);
    // Pushes text that stdio still buffers into the capture before it is read back.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The bit pattern of a float, as a range word carries it. memcpy keeps the representation and does
// not convert the value: 1.0f gives 0x3f800000, not 1.
uint32_t bits(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

const std::string base = "API version: 1\nInformation string: fake\n";
// Like the other heads below, it opens with the empty line that parts its section from the text
// before, so expected texts can be made by plain joining.
const std::string video_head =
    "\n#  Video surface:\nname   width height types\n" + std::string(43, '-') + "\n";
const std::string decoder_head = "\n#  Decoder capabilities:\nname                        level macbs "
                                 "width height\n" +
                                 std::string(52, '-') + "\n";
const std::string output_head = "\n#  Output surface:\nname              width height nat types\n" +
                                std::string(52, '-') + "\n";
const std::string bitmap_head =
    "\n#  Bitmap surface:\nname              width height\n" + std::string(30, '-') + "\n";
const std::string mixer_head =
    "\n#  Video mixer:\nfeature name                    sup\n" + std::string(36, '-') + "\n";
const std::string param_head =
    "\nparameter name                  sup      min      max\n" + std::string(53, '-') + "\n";
const std::string attr_head =
    "\nattribute name                  sup      min      max\n" + std::string(53, '-') + "\n";

} // namespace

// Takes one complete set of facts, cuts it back to the point where a run might have ended, and
// compares the rendered text byte for byte. A missing newline at the end of an expected text is
// deliberate: it marks a row that was still being filled.
TEST(VdpauReportText, FactsThatEndedPartWay)
{
    using S = VdpauFacts::Section;
    VdpauFacts nothing;
    VdpauFacts no_device;
    no_device.outcome = VdpauFacts::no_device;

    // A whole run's answers.
    VdpauFacts whole;
    whole.outcome = VdpauFacts::reported;
    whole.reached = S::whole;
    whole.have_api = whole.have_info = true;
    whole.api_version = 1;
    whole.information = "fake";
    // The values are name, width, height, native flag, YCbCr formats, indexed formats and whether
    // the row was finished. Video surfaces leave the native flag and the indexed list unused.
    whole.video_surfaces = {{"420", 4096, 4096, false, {"NV12", "YUYV"}, {}, true},
                            {"444", 2048, 2048, false, {"NV12"}, {}, true}};
    whole.decoders = {{7, "H264_MAIN", 41, 8160, 4096, 2304}};
    whole.output_surfaces = {{"B8G8R8A8", 8192, 8192, true, {"NV12"}, {"I4A4"}, true}};
    whole.bitmap_surfaces = {{"B8G8R8A8", 8192, 8192, false, {}, {}, true}};
    whole.features = {"DEINTERLACE_TEMPORAL"};
    // Supported, type, range known, the two range words and row finished, in this order after the
    // name.
    whole.parameters = {{"VIDEO_SURFACE_WIDTH", true, DT_UINT, true, 16, 4096, true},
                        {"VIDEO_SURFACE_HEIGHT", true, DT_UINT, true, 16, 4096, true}};
    whole.attributes = {{"BACKGROUND_COLOR", false, DT_NONE, false, 0, 0, true},
                        {"NOISE_REDUCTION_LEVEL", true, DT_FLOAT, true, bits(0.0f), bits(1.0f), true}};

    // The facts of a run that ended during the last query of a section's
    // last row: later sections never asked, that row not finished.
    auto ended_in = [&](S reached) {
        VdpauFacts f = whole;
        f.reached = reached;
        // These comparisons rely on the Section enumerators being declared in report order. With
        // reached at decoders, the video surfaces and decoders stay and the later lists are
        // emptied.
        if (reached < S::video_surfaces)
            f.video_surfaces.clear();
        if (reached < S::decoders)
            f.decoders.clear();
        if (reached < S::output_surfaces)
            f.output_surfaces.clear();
        if (reached < S::bitmap_surfaces)
            f.bitmap_surfaces.clear();
        if (reached < S::mixer_features)
            f.features.clear();
        if (reached < S::mixer_parameters)
            f.parameters.clear();
        if (reached < S::mixer_attributes)
            f.attributes.clear();
        // Sections whose last row takes several queries lose the last answer and the complete
        // flag. Decoders, features and attributes keep their rows as they are and fall to the
        // default.
        switch (reached) {
        // The outcome stays "reported" here, yet the expected text is empty, because neither base
        // line has its answer.
        case S::base: f.have_api = f.have_info = false; break;
        case S::video_surfaces:
            f.video_surfaces.back().ycbcr.clear();
            f.video_surfaces.back().complete = false;
            break;
        case S::output_surfaces:
            // The YCbCr list was answered before the indexed one, so the expected row still shows
            // "NV12 " and then stops without a newline.
            f.output_surfaces.back().indexed.clear();
            f.output_surfaces.back().complete = false;
            break;
        case S::mixer_parameters:
            // Two flags are needed to tell two texts apart: a finished row without a range ends in
            // "y  " and a newline, while this unfinished one stops right after the blanks.
            f.parameters.back().have_range = false;
            f.parameters.back().complete = false;
            break;
        default: break;
        }
        return f;
    };
    // A blank follows each format name, the last one included, so these rows end in a blank before
    // the newline.
    const std::string video_rows = "420     4096  4096  NV12 YUYV \n444     2048  2048  NV12 \n";
    const std::string decoder_rows = "H264_MAIN                      41  8160  4096  2304\n";
    const std::string output_rows = "B8G8R8A8          8192  8192    y  NV12 I4A4 \n";
    const std::string bitmap_rows = "B8G8R8A8          8192  8192\n";
    const std::string feature_rows = "DEINTERLACE_TEMPORAL             y\n";
    const std::string param_rows = "VIDEO_SURFACE_WIDTH              y        16     4096\n"
                                   "VIDEO_SURFACE_HEIGHT             y        16     4096\n";
    const std::string attr_rows = "BACKGROUND_COLOR                 -  \n"
                                  "NOISE_REDUCTION_LEVEL            y      0.00     1.00\n";
    // The text up to the end of a section is built once and extended, so each later case repeats
    // the whole report before its cut.
    const std::string to_output = base + video_head + video_rows + decoder_head + decoder_rows;
    const std::string to_mixer = to_output + output_head + output_rows + bitmap_head + bitmap_rows;

    struct Case {
        const char *what;
        VdpauFacts facts;
        std::string text;
    };
    const Case cases[] = {
        {"nothing decodable, or the library still asked", nothing, ""},
        {"no device", no_device, " vdpauinfo_init return \n"},
        // The base lines come after both of their queries.
        {"base queries under way", ended_in(S::base), ""},
        {"a video surface's formats under way", ended_in(S::video_surfaces),
         base + video_head + "420     4096  4096  NV12 YUYV \n444     2048  2048  "},
        {"decoders under way", ended_in(S::decoders), to_output},
        {"an output surface's indexed formats under way", ended_in(S::output_surfaces),
         to_output + output_head + "B8G8R8A8          8192  8192    y  NV12 "},
        {"features under way", ended_in(S::mixer_features), to_mixer + mixer_head + feature_rows},
        {"a parameter's range under way", ended_in(S::mixer_parameters),
         to_mixer + mixer_head + feature_rows + param_head +
             "VIDEO_SURFACE_WIDTH              y        16     4096\n"
             "VIDEO_SURFACE_HEIGHT             y  "},
        // The empty line that closes the mixer section follows the last attribute.
        {"attributes under way", ended_in(S::mixer_attributes),
         to_mixer + mixer_head + feature_rows + param_head + param_rows + attr_head + attr_rows},
        {"whole", whole,
         to_mixer + mixer_head + feature_rows + param_head + param_rows + attr_head + attr_rows +
             "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rendered(c.facts), c.text);
    }
}

// Checks how mixer_range turns two raw 32-bit words into typed values. The same word 0xffffffff
// must read as -1 under DT_INT and as 4294967295 under DT_UINT, and the unknown type 7 must come
// back as DT_NONE.
TEST(MixerRange, OneReadingOfTheTwoWords)
{
    struct Case {
        uint32_t aux, minval, maxval;
        DataType type;
        // A double holds each int32_t, uint32_t and float value exactly, so one pair of columns
        // serves the three types without rounding.
        double min, max; // as the reading gives them, widened
    };
    // The float the words hold, rounded to float through an object: a
    // float literal itself may keep more precision where the compiler
    // evaluates in a wider format (x87), and a cast would not round it.
    const float inexact = 12345.678f;
    const Case cases[] = {
        {DT_INT, 0xffffffffu, 7, DT_INT, -1, 7},
        {DT_INT, 0x80000000u, 0x7fffffffu, DT_INT, -2147483648.0, 2147483647.0},
        {DT_UINT, 0xffffffffu, 7, DT_UINT, 4294967295.0, 7},
        {DT_FLOAT, bits(-2.5f), bits(inexact), DT_FLOAT, -2.5, inexact},
        {DT_NONE, 1, 2, DT_NONE, 0, 0},
        {7, 1, 2, DT_NONE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("aux " + std::to_string(c.aux) + " words " + std::to_string(c.minval) + " " +
                     std::to_string(c.maxval));
        const MixerRange r = mixer_range(c.aux, c.minval, c.maxval);
        EXPECT_EQ(r.type, c.type);
        // Compares just the member that belongs to the returned type. For DT_NONE neither bound is
        // looked at, so the zeros in the table are mere fillers.
        switch (r.type) {
        case DT_INT:
            EXPECT_EQ(r.min.i, (int32_t)c.min);
            EXPECT_EQ(r.max.i, (int32_t)c.max);
            break;
        case DT_UINT:
            EXPECT_EQ(r.min.u, (uint32_t)c.min);
            EXPECT_EQ(r.max.u, (uint32_t)c.max);
            break;
        case DT_FLOAT:
            EXPECT_EQ(r.min.f, c.min);
            EXPECT_EQ(r.max.f, c.max);
            break;
        default: break;
        }
    }
}
