// SPDX-License-Identifier: MIT
// The VDPAU report (vestra-tarvio -u) of the installed tool on simulated
// machines: a fixture display controller decides whether the decoder library
// finds anything decodable, and under Xvfb libvdpau loads either our fake
// driver (answering from a description file) or Debian's va_gl driver.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "harness.h"

using namespace tarvio_test;

namespace {

// The NVIDIA board chooses VDPAU by the vendor fallback (the database has no
// row), so the library probes our fake driver; the Zhaoxin board is answered
// by the library without any probe.
const PciDev nvidia{"0000:01:00.0", 0x10de, 0x1c82, 0x030000, "nouveau"};
// With this board the library prints its line without touching the driver, so whatever the driver
// log shows comes from the report itself.
const PciDev zhaoxin{"0000:01:00.0", 0x1d17, 0x3a03, 0x030000, "zx"};

// Printed by the library's probe ahead of the report. The blank before the newline is part of the
// text.
const std::string magic = "MAGIC_DECODER_PROBE \n";
const std::string zhaoxin_line = "Zhaoxin GPU  support forever \n";
const std::string init_failed = " vdpauinfo_init return \n";

// A machine whose board is answered by the fake VDPAU driver (or by the
// library alone), with no database row anywhere: the vendor alone decides.
// The identification asks dmidecode only when nothing is chosen.
struct VdpMachine : Machine {
    // Passing a null gpu gives a machine without a display controller. The driver starts with an
    // empty description, and tests that need answers call with_vdpau again with their own.
    explicit VdpMachine(const PciDev *gpu = &nvidia)
    {
        db("# test database\n");
        with_dmidecode("echo \"$*\" >> " + (root / "dmidecode.log").string() + "\n");
        if (gpu)
            add_pci(*gpu);
        with_vdpau("");
    }
};

// What -u printed after the device table, which always comes first.
std::string after_table(const Result &r)
{
    // Searches from the end, since the rule can occur more than once in the table and the last one
    // closes it. Without a rule the whole output comes back behind a marker, so a comparison fails
    // with the full text in view.
    size_t at = r.out.rfind(table_rule);
    return at == std::string::npos ? "(no device table)\n" + r.out
                                   : r.out.substr(at + table_rule.size());
}

// Runs -u and checks what every run must show: exit 0, nothing from the
// sanitizers.
std::string run_report(VdpMachine &m)
{
    // Failures here are recorded with EXPECT and the text is returned all the same, so the
    // caller's own comparison still runs and shows what was printed.
    Result r = m.tool({"-u"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    return after_table(r);
}

// The lines of a section below its title, column header and rule, up to the
// next section.
std::string section_rows(const std::string &report, const std::string &title)
{
    // The match starts at the newline before the "#", so adding 1 lands on the title line itself.
    // A missing section gives a marker text, which is distinct from the empty string of a section
    // without rows.
    size_t at = report.find("\n#  " + title + ":\n");
    if (at == std::string::npos)
        return "(no section " + title + ")";
    at = report.find('\n', at + 1); // end of the title line
    // Two more line ends are passed, those of the column header and the rule, which leaves the
    // position on the newline that ends the rule.
    for (int i = 0; i < 2 && at != std::string::npos; i++)
        at = report.find('\n', at + 1);
    // The empty line before the next title is not part of the rows: after "row\n\n#  " the cut
    // falls behind the first newline. For a section without rows the result is empty. The mixer
    // section is the last one, so its rows run to the end of the report and take in the parameter
    // and attribute tables.
    size_t end = report.find("\n#  ", at);
    return report.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Starts with the empty line that ends the feature rows, so a mixer section without supported
// features begins directly with this text.
const std::string param_head = "\nparameter name                  sup      min      max\n" +
                               std::string(53, '-') + "\n";
const std::string attr_head = "\nattribute name                  sup      min      max\n" +
                              std::string(53, '-') + "\n";

// A description answering yes to every row of every table, with values that
// depend on the VDPAU id asked, so a wrong id shows as a wrong number.
std::string everything()
{
    std::string d;
    const char *sizes[] = {"4096 4096", "4096 2304", "2048 1152"};
    // The ids of chroma types and YCbCr formats are plain counts from 0. Each chroma type gets its
    // own size, so swapped rows would show in the report.
    for (int c = 0; c < 3; c++) {
        d += "video_surface " + std::to_string(c) + " " + sizes[c] + "\n";
        for (int y = 0; y < 6; y++)
            d += "video_surface_ycbcr " + std::to_string(c) + " " + std::to_string(y) + "\n";
    }
    // Four numbers are derived from each id: id 7 gives level 7, 107 macroblocks, width 1007 and
    // height 507. The level is taken modulo 50 to stay within its two columns, so id 100 has level
    // 0 and id 65535 has level 35.
    for (int id : {0,  1,  2,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,  16,  17,   18,
                   19, 20, 21, 22, 23, 24, 25, 26, 100, 101, 102, 103, 104, 65535})
        d += "decoder " + std::to_string(id) + " " + std::to_string(id % 50) + " " +
             std::to_string(100 + id) + " " + std::to_string(1000 + id) + " " +
             std::to_string(500 + id) + "\n";
    // Output surfaces count up from 1000 by 2000 and bitmap surfaces from 3000 by 4000, so an
    // answer taken from the wrong kind of surface can't pass unnoticed.
    for (int f = 0; f < 5; f++) {
        std::string fs_ = std::to_string(f);
        d += "output_surface " + fs_ + " " + std::to_string(1000 + f) + " " +
             std::to_string(2000 + f) + "\noutput_native " + fs_ + "\n";
        for (int y = 0; y < 6; y++)
            d += "output_ycbcr " + fs_ + " " + std::to_string(y) + "\n";
        for (int i = 0; i < 4; i++)
            d += "output_indexed " + fs_ + " " + std::to_string(i) + "\n";
        d += "bitmap_surface " + fs_ + " " + std::to_string(3000 + f) + " " +
             std::to_string(4000 + f) + "\n";
    }
    // The feature ids are not contiguous: they jump from 5 to 11, where the scaling levels L1 to
    // L9 begin.
    for (int f : {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 15, 16, 17, 18, 19})
        d += "mixer_feature " + std::to_string(f) + "\n";
    // Parameter 2 is given the range 2 to 102 as well, but the expected CHROMA_TYPE row has empty
    // range columns: a range the driver could give is not shown for it.
    for (int p = 0; p < 4; p++)
        d += "mixer_parameter " + std::to_string(p) + " " + std::to_string(p) + " " +
             std::to_string(100 + p) + "\n";
    // Attributes 4 and 5 have a range here that the expected report leaves out, just as for
    // CHROMA_TYPE. Attributes 2 and 3 are printed as floats with two decimals.
    d += "mixer_attribute 0 0 1\nmixer_attribute 1\nmixer_attribute 2 0.0 1.0\n"
         "mixer_attribute 3 -1.0 1.0\nmixer_attribute 4 16 235\nmixer_attribute 5 16 235\n";
    return d;
}

// Written out in full and not computed, so that it checks the names, the column widths and the
// derived numbers independently of everything(). HEVC_MAIN_444 stands twice although its id 104 is
// described once. The last decoder row follows from id 65535: level 35, then 65635, 66535 and
// 66035, which still fit the columns.
const char everything_report[] =
    "API version: 1\n"
    "Information string: tarvio fake VDPAU driver\n"
    "\n"
    "#  Video surface:\n"
    "name   width height types\n"
    "-------------------------------------------\n"
    "420     4096  4096  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 \n"
    "422     4096  2304  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 \n"
    "444     2048  1152  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 \n"
    "\n"
    "#  Decoder capabilities:\n"
    "name                        level macbs width height\n"
    "----------------------------------------------------\n"
    "MPEG1                           0   100  1000   500\n"
    "MPEG2_SIMPLE                    1   101  1001   501\n"
    "MPEG2_MAIN                      2   102  1002   502\n"
    "H264_BASELINE                   6   106  1006   506\n"
    "H264_MAIN                       7   107  1007   507\n"
    "H264_HIGH                       8   108  1008   508\n"
    "VC1_SIMPLE                      9   109  1009   509\n"
    "VC1_MAIN                       10   110  1010   510\n"
    "VC1_ADVANCED                   11   111  1011   511\n"
    "MPEG4_PART2_SP                 12   112  1012   512\n"
    "MPEG4_PART2_ASP                13   113  1013   513\n"
    "DIVX4_QMOBILE                  14   114  1014   514\n"
    "DIVX4_MOBILE                   15   115  1015   515\n"
    "DIVX4_HOME_THEATER             16   116  1016   516\n"
    "DIVX4_HD_1080P                 17   117  1017   517\n"
    "DIVX5_QMOBILE                  18   118  1018   518\n"
    "DIVX5_MOBILE                   19   119  1019   519\n"
    "DIVX5_HOME_THEATER             20   120  1020   520\n"
    "DIVX5_HD_1080P                 21   121  1021   521\n"
    "H264_CONSTRAINED_BASELINE      22   122  1022   522\n"
    "H264_EXTENDED                  23   123  1023   523\n"
    "H264_PROGRESSIVE_HIGH          24   124  1024   524\n"
    "H264_CONSTRAINED_HIGH          25   125  1025   525\n"
    "H264_HIGH_444_PREDICTIVE       26   126  1026   526\n"
    "HEVC_MAIN                       0   200  1100   600\n"
    "HEVC_MAIN_10                    1   201  1101   601\n"
    "HEVC_MAIN_STILL                 2   202  1102   602\n"
    "HEVC_MAIN_12                    3   203  1103   603\n"
    "HEVC_MAIN_444                   4   204  1104   604\n"
    "HEVC_MAIN_444                   4   204  1104   604\n"
    "UN_KNOW_DECODER                35 65635 66535 66035\n"
    "\n"
    "#  Output surface:\n"
    "name              width height nat types\n"
    "----------------------------------------------------\n"
    "B8G8R8A8          1000  2000    y  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 A4I4 I4A4 A8I8 I8A8 \n"
    "R8G8B8A8          1001  2001    y  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 A4I4 I4A4 A8I8 I8A8 \n"
    "R10G10B10A2       1002  2002    y  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 A4I4 I4A4 A8I8 I8A8 \n"
    "B10G10R10A2       1003  2003    y  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 A4I4 I4A4 A8I8 I8A8 \n"
    "A8                1004  2004    y  NV12 YV12 UYVY YUYV Y8U8V8A8 V8U8Y8A8 A4I4 I4A4 A8I8 I8A8 \n"
    "\n"
    "#  Bitmap surface:\n"
    "name              width height\n"
    "------------------------------\n"
    "B8G8R8A8          3000  4000\n"
    "R8G8B8A8          3001  4001\n"
    "R10G10B10A2       3002  4002\n"
    "B10G10R10A2       3003  4003\n"
    "A8                3004  4004\n"
    "\n"
    "#  Video mixer:\n"
    "feature name                    sup\n"
    "------------------------------------\n"
    "DEINTERLACE_TEMPORAL             y\n"
    "DEINTERLACE_TEMPORAL_SPATIAL     y\n"
    "INVERSE_TELECINE                 y\n"
    "NOISE_REDUCTION                  y\n"
    "SHARPNESS                        y\n"
    "LUMA_KEY                         y\n"
    "HIGH QUALITY SCALING - L1        y\n"
    "HIGH QUALITY SCALING - L2        y\n"
    "HIGH QUALITY SCALING - L3        y\n"
    "HIGH QUALITY SCALING - L4        y\n"
    "HIGH QUALITY SCALING - L5        y\n"
    "HIGH QUALITY SCALING - L6        y\n"
    "HIGH QUALITY SCALING - L7        y\n"
    "HIGH QUALITY SCALING - L8        y\n"
    "HIGH QUALITY SCALING - L9        y\n"
    "\n"
    "parameter name                  sup      min      max\n"
    "-----------------------------------------------------\n"
    "VIDEO_SURFACE_WIDTH              y         0      100\n"
    "VIDEO_SURFACE_HEIGHT             y         1      101\n"
    "CHROMA_TYPE                      y  \n"
    "LAYERS                           y         3      103\n"
    "\n"
    "attribute name                  sup      min      max\n"
    "-----------------------------------------------------\n"
    "BACKGROUND_COLOR                 y  \n"
    "CSC_MATRIX                       y  \n"
    "NOISE_REDUCTION_LEVEL            y      0.00     1.00\n"
    "SHARPNESS_LEVEL                  y     -1.00     1.00\n"
    "LUMA_KEY_MIN_LUMA                y  \n"
    "LUMA_KEY_MAX_LUMA                y  \n"
    "\n";

// A board of the usual kind: no 4:2:2, a failing and a doubled decoder
// profile, an output format without native access, values of every type.
const char mixed_desc[] = "information_string NVIDIA VDPAU Driver Shared Library  418.00  Fake\n"
                          "video_surface 0 4096 4096\n"
                          "video_surface_ycbcr 0 0\n"
                          "video_surface_ycbcr 0 1\n"
                          "video_surface 2 4096 2160\n"
                          "video_surface_ycbcr 2 4\n"
                          "video_surface_ycbcr 1 0\n"
                          "decoder 1 3 8192 1920 1088\n"
                          "decoder 7 41 65536 4096 4096\n"
                          "decoder 8 41 65536 4096 4096\n"
                          "decoder_fail 8\n"
                          "decoder 104 153 65536 8192 8192\n"
                          "output_surface 0 16384 16384\n"
                          "output_native 0\n"
                          "output_ycbcr 0 2\n"
                          "output_indexed 0 0\n"
                          "output_indexed 0 3\n"
                          "output_surface 2 8192 8192\n"
                          "output_native 4\n"
                          "output_ycbcr 4 0\n"
                          "bitmap_surface 1 16384 16384\n"
                          "bitmap_surface 4 8192 8192\n"
                          "mixer_feature 0\n"
                          "mixer_feature 11\n"
                          "mixer_feature 19\n"
                          "mixer_parameter 0 48 4096\n"
                          "mixer_parameter 1 48 4294967295\n"
                          "mixer_parameter 2 0 2\n"
                          "mixer_attribute 0\n"
                          "mixer_attribute 2 0.0 1.0\n"
                          "mixer_attribute 3 -1.0 1.0\n"
                          "mixer_attribute 4 0 255\n";

// Rows that would be easy to get wrong: 4:2:2 is absent although one of its formats is described,
// since the surface itself is not; likewise A8 among the output surfaces. H264_HIGH is absent
// because its query fails. Level 153 and the maximum 4294967295 are wider than their columns and
// push the rest of the row to the right, with nothing cut off.
const char mixed_report[] =
    "API version: 1\n"
    "Information string: NVIDIA VDPAU Driver Shared Library  418.00  Fake\n"
    "\n"
    "#  Video surface:\n"
    "name   width height types\n"
    "-------------------------------------------\n"
    "420     4096  4096  NV12 YV12 \n"
    "444     4096  2160  Y8U8V8A8 \n"
    "\n"
    "#  Decoder capabilities:\n"
    "name                        level macbs width height\n"
    "----------------------------------------------------\n"
    "MPEG2_SIMPLE                    3  8192  1920  1088\n"
    "H264_MAIN                      41 65536  4096  4096\n"
    "HEVC_MAIN_444                  153 65536  8192  8192\n"
    "HEVC_MAIN_444                  153 65536  8192  8192\n"
    "\n"
    "#  Output surface:\n"
    "name              width height nat types\n"
    "----------------------------------------------------\n"
    "B8G8R8A8         16384 16384    y  UYVY A4I4 I8A8 \n"
    "R10G10B10A2       8192  8192    -  \n"
    "\n"
    "#  Bitmap surface:\n"
    "name              width height\n"
    "------------------------------\n"
    "R8G8B8A8         16384 16384\n"
    "A8                8192  8192\n"
    "\n"
    "#  Video mixer:\n"
    "feature name                    sup\n"
    "------------------------------------\n"
    "DEINTERLACE_TEMPORAL             y\n"
    "HIGH QUALITY SCALING - L1        y\n"
    "HIGH QUALITY SCALING - L9        y\n"
    "\n"
    "parameter name                  sup      min      max\n"
    "-----------------------------------------------------\n"
    "VIDEO_SURFACE_WIDTH              y        48     4096\n"
    "VIDEO_SURFACE_HEIGHT             y        48 4294967295\n"
    "CHROMA_TYPE                      y  \n"
    "LAYERS                           -  \n"
    "\n"
    "attribute name                  sup      min      max\n"
    "-----------------------------------------------------\n"
    "BACKGROUND_COLOR                 y  \n"
    "CSC_MATRIX                       -  \n"
    "NOISE_REDUCTION_LEVEL            y      0.00     1.00\n"
    "SHARPNESS_LEVEL                  y     -1.00     1.00\n"
    "LUMA_KEY_MIN_LUMA                y  \n"
    "LUMA_KEY_MAX_LUMA                -  \n"
    "\n";

} // namespace

// Runs the tool against two full descriptions and compares the complete text, probe line included.
// The X server is started once and shared, while each case gets a new machine and with it a driver
// log of its own.
TEST(VdpauReport, WholeReportForDescribedBoards)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    struct Case {
        const char *what;
        std::string desc;
        std::string report;
    };
    const Case cases[] = {
        {"every row supported", everything(), everything_report},
        {"a usual board", mixed_desc, mixed_report},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VdpMachine m;
        m.with_x(x);
        // Follows the constructor's empty description, with which the library would find nothing
        // decodable and the report would not be printed.
        m.with_vdpau(c.desc);
        EXPECT_EQ(run_report(m), magic + c.report);
        // The library's probe releases its device; the report keeps its own
        // until the process ends.
        EXPECT_EQ(m.file("vdpau.log"), "create\ndestroy\ncreate\n");
    }
}

// A query that returns an error must look like a plain "no", whatever the description says about
// the same row. Each case makes one or more queries fail and compares just the section concerned.
TEST(VdpauReport, FailedQueriesCountAsUnsupported)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // Something to decode, so that the report runs at all.
    const std::string decodable = "decoder 7 41 8160 1920 1088\n";
    // The gpu member has a default, so a case names a board only when it needs something other
    // than the NVIDIA one.
    struct Case {
        std::string desc;
        std::string section;
        std::string rows;
        const PciDev *gpu = &nvidia;
    };
    // What a failure removes depends on the query. A failed capability query drops the row. A
    // failed format query leaves the row with that list empty, so in an output surface row the
    // other list is still printed. A failed native query turns the mark into "-". In the mixer,
    // unsupported features have no row, while parameters and attributes keep theirs with "-".
    const Case cases[] = {
        {"fail_dirty VideoSurfaceQueryCapabilities\nvideo_surface 0 1920 1080\n", "Video surface", ""},
        {"fail_dirty VideoSurfaceQueryGetPutBitsYCbCrCapabilities\nvideo_surface 0 1920 1080\n"
         "video_surface_ycbcr 0 0\n",
         "Video surface", "420     1920  1080  \n"},
        {"decoder_fail 7\ndecoder 1 3 8192 1920 1088\n", "Decoder capabilities",
         "MPEG2_SIMPLE                    3  8192  1920  1088\n"},
        // Failing for every profile, only a board the library answers
        // without probing gets as far as the report.
        {"fail_dirty DecoderQueryCapabilities\n", "Decoder capabilities", "", &zhaoxin},
        {"fail_dirty OutputSurfaceQueryGetPutBitsNativeCapabilities\noutput_surface 0 640 480\n"
         "output_native 0\noutput_ycbcr 0 1\n",
         "Output surface", "B8G8R8A8           640   480    -  YV12 \n"},
        {"fail_dirty OutputSurfaceQueryPutBitsIndexedCapabilities\noutput_surface 1 640 480\n"
         "output_native 1\noutput_ycbcr 1 5\noutput_indexed 1 2\n",
         "Output surface", "R8G8B8A8           640   480    y  V8U8Y8A8 \n"},
        {"fail_dirty OutputSurfaceQueryPutBitsYCbCrCapabilities\noutput_surface 3 640 480\n"
         "output_ycbcr 3 0\noutput_indexed 3 2\n",
         "Output surface", "B10G10R10A2        640   480    -  A8I8 \n"},
        {"fail_dirty BitmapSurfaceQueryCapabilities\nbitmap_surface 0 640 480\n", "Bitmap surface", ""},
        {"fail_dirty VideoMixerQueryFeatureSupport\nfail_dirty VideoMixerQueryParameterSupport\n"
         "fail_dirty VideoMixerQueryAttributeSupport\nmixer_feature 0\nmixer_parameter 0 1 2\n"
         "mixer_attribute 2 0.0 1.0\n",
         "Video mixer",
         param_head +
             "VIDEO_SURFACE_WIDTH              -  \n"
             "VIDEO_SURFACE_HEIGHT             -  \n"
             "CHROMA_TYPE                      -  \n"
             "LAYERS                           -  \n" +
             attr_head +
             "BACKGROUND_COLOR                 -  \n"
             "CSC_MATRIX                       -  \n"
             "NOISE_REDUCTION_LEVEL            -  \n"
             "SHARPNESS_LEVEL                  -  \n"
             "LUMA_KEY_MIN_LUMA                -  \n"
             "LUMA_KEY_MAX_LUMA                -  \n"
             "\n"},
        // Supported, but the ranges cannot be had: the columns stay empty.
        {"fail_dirty VideoMixerQueryParameterValueRange\nfail_dirty VideoMixerQueryAttributeValueRange\n"
         "mixer_parameter 3 0 16\nmixer_attribute 3 -1.0 1.0\n",
         "Video mixer",
         param_head +
             "VIDEO_SURFACE_WIDTH              -  \n"
             "VIDEO_SURFACE_HEIGHT             -  \n"
             "CHROMA_TYPE                      -  \n"
             "LAYERS                           y  \n" +
             attr_head +
             "BACKGROUND_COLOR                 -  \n"
             "CSC_MATRIX                       -  \n"
             "NOISE_REDUCTION_LEVEL            -  \n"
             "SHARPNESS_LEVEL                  y  \n"
             "LUMA_KEY_MIN_LUMA                -  \n"
             "LUMA_KEY_MAX_LUMA                -  \n"
             "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        VdpMachine m(c.gpu);
        m.with_x(x);
        // The H264_MAIN line is put before the case's own lines. The case that makes profile 7
        // fail therefore describes profile 1 too, or the probe would find nothing to decode.
        m.with_vdpau(decodable + c.desc);
        std::string report = run_report(m);
        // Works on the text without the device table. The probe's line ahead of the report does no
        // harm, as the section is found by its title.
        EXPECT_EQ(section_rows(report, c.section), c.rows);
    }
}

// The version and the information string fail independently: each missing answer is replaced by
// "(unavailable)" on its own line and the rest of the report goes on.
TEST(VdpauReport, BaseLinesWhenTheDriverDoesNotAnswer)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    struct Case {
        std::string desc;
        std::string lines;
    };
    // The version is printed in decimal, so 0x10002 appears as 65536 + 2 = 65538. The blanks at
    // the start, in the middle and at the end of the information string must all survive.
    const Case cases[] = {
        {"api_version 0x10002\ninformation_string  two  blanks \n",
         "API version: 65538\nInformation string:  two  blanks \n"},
        {"fail_dirty GetApiVersion\n", "API version: (unavailable)\nInformation string: tarvio fake VDPAU driver\n"},
        {"fail_dirty GetInformationString\n", "API version: 1\nInformation string: (unavailable)\n"},
        {"fail GetApiVersion\nfail_dirty GetInformationString\n",
         "API version: (unavailable)\nInformation string: (unavailable)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        VdpMachine m;
        m.with_x(x);
        m.with_vdpau("decoder 0 1 396 352 288\n" + c.desc);
        std::string report = run_report(m);
        // The first "\n#  " begins with the empty line before the first section, so the part
        // compared ends with the newline of the information line.
        EXPECT_EQ(report.substr(0, report.find("\n#  ")), magic + c.lines);
        // The sections follow as usual.
        EXPECT_EQ(section_rows(report, "Decoder capabilities"),
                  "MPEG1                           1   396   352   288\n");
    }
}

// When the library finds nothing to decode, -u prints nothing of its own: no heading, no error
// line, just what the probe wrote. The driver log and the dmidecode log show how far the library
// went.
TEST(VdpauReport, NothingDecodablePrintsNothing)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // A vendor id for which the library chooses no interface, so neither a probe line nor a device
    // is expected.
    const PciDev other{"0000:01:00.0", 0x1234, 0x0001, 0x030000, "drv"};
    struct Case {
        const char *what;
        const PciDev *gpu;
        bool display;
        std::string probe; // what the library's probe printed
        std::string devices; // devices the driver saw created and destroyed
        int dmidecode_runs;  // one per family asked when nothing is chosen
    };
    // The first two cases both reach the VDPAU probe and print its line, but without an X display
    // no device is created. The last two choose no interface at all, and these are the ones where
    // dmidecode is asked, eight times each.
    const Case cases[] = {
        {"VDPAU board decoding nothing", &nvidia, true, magic, "create\ndestroy\n", 0},
        {"VDPAU board without an X display", &nvidia, false, magic, "", 0},
        {"no display controller", nullptr, true, "", "", 8},
        {"vendor without an interface", &other, true, "", "", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VdpMachine m(c.gpu);
        if (c.display)
            m.with_x(x);
        // Surfaces and a mixer, but no decoder profile.
        m.with_vdpau("video_surface 0 4096 4096\noutput_surface 0 4096 4096\nmixer_feature 0\n");
        EXPECT_EQ(run_report(m), c.probe);
        EXPECT_EQ(m.file("vdpau.log"), c.devices);
        std::string runs = m.file("dmidecode.log");
        EXPECT_EQ((int)std::count(runs.begin(), runs.end(), '\n'), c.dmidecode_runs) << runs;
    }
}

// However the initialisation fails, the user sees the same single line and exit status 0. What
// differs between the cases is the driver log, which shows whether a device was made and, if so,
// that it was released.
TEST(VdpauReport, FailedInitialisationIsOneLine)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // The library answers for a Zhaoxin board without probing, so the
    // report's own initialisation is the first to meet the driver.
    struct Case {
        const char *what;
        bool display;
        std::string driver;
        std::string desc;
        std::string devices;
    };
    // The last two cases withhold the last and the first entry point. Both must end in "create"
    // and "destroy", so the clean-up may not depend on how many entry points had been fetched
    // before the missing one.
    const Case cases[] = {
        {"no X display", false, "fake", "", ""},
        {"no such driver", true, "missing", "", ""},
        {"device creation fails", true, "fake", "fail_create\n", ""},
        // The device is made, then released again when an entry point is missing.
        {"last entry point missing", true, "fake", "unfetchable PresentationQueueTargetCreateX11\n",
         "create\ndestroy\n"},
        {"first entry point missing", true, "fake", "unfetchable GetErrorString\n",
         "create\ndestroy\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VdpMachine m(&zhaoxin);
        if (c.display)
            m.with_x(x);
        // libvdpau takes the driver's name from this variable. The name "missing" matches no
        // driver, so loading fails before there is a device.
        m.env.push_back("VDPAU_DRIVER=" + c.driver);
        m.with_vdpau(c.desc);
        EXPECT_EQ(run_report(m), zhaoxin_line + init_failed);
        EXPECT_EQ(m.file("vdpau.log"), c.devices);
    }
}

namespace {

// Splits at white space and drops it, so the result says nothing about column positions. The
// callers check those by printing the words again and comparing with the line.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

// Digits and points with an optional leading minus. An empty word and a lone "-" are refused by
// the size check, which matters because "-" is also the mark for "not supported".
bool is_number(const std::string &t)
{
    size_t i = t[0] == '-' ? 1 : 0;
    return t.size() > i && t.find_first_not_of("0123456789.", i) == std::string::npos;
}

bool one_of(const std::string &t, const std::vector<std::string> &names)
{
    return std::find(names.begin(), names.end(), t) != names.end();
}

// The row as the report's own format would print these words.
std::string format(const char *fmt, const std::string &name, const std::vector<std::string> &nums)
{
    // Unused places stay 0. A format with fewer conversions than arguments is fine, since snprintf
    // ignores the surplus. std::stol throws on text that isn't a number, so callers check the
    // words with is_number first. A word such as 1.5 comes back as 1, and the comparison with the
    // printed line then fails.
    char buf[256];
    long v[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < nums.size() && i < 4; i++)
        v[i] = std::stol(nums[i]);
    snprintf(buf, sizeof buf, fmt, name.c_str(), (int)v[0], (int)v[1], (int)v[2], (int)v[3]);
    return buf;
}

std::string rtrim(std::string s)
{
    // For a string of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased. The callers use this to recognise an empty name column.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The names a list may contain. row_ok looks for membership and not for order or repetition.
const std::vector<std::string> ycbcr_names = {"NV12", "YV12", "UYVY", "YUYV", "Y8U8V8A8", "V8U8Y8A8"};
const std::vector<std::string> indexed_names = {"A4I4", "I4A4", "A8I8", "I8A8"};
const std::vector<std::string> rgb_names = {"B8G8R8A8", "R8G8B8A8", "R10G10B10A2", "B10G10R10A2",
                                            "A8"};

// Whether a row of a section has the section's form: known names, numbers,
// and exactly the blanks of the section's format.
bool row_ok(int section, const std::string &line)
{
    // The words are checked for meaning first, then the row is printed again from them and
    // compared with the original, which also catches a wrong number of blanks.
    std::vector<std::string> w = words(line);
    if (w.empty())
        return false;
    // Tests the number of words before it reads them, so a row that is too short gives false and
    // no access beyond the vector.
    auto numbers = [&](size_t from, size_t n) {
        if (w.size() < from + n)
            return false;
        for (size_t i = from; i < from + n; i++)
            if (!is_number(w[i]))
                return false;
        return true;
    };
    // Joins the names from a given word on, with a blank after each one as the report prints them.
    // With no names left it gives an empty string, which is right for a surface without formats.
    auto list = [&](size_t from, const std::vector<std::string> &a, const std::vector<std::string> &b) {
        std::string s;
        for (size_t i = from; i < w.size(); i++) {
            if (!one_of(w[i], a) && !one_of(w[i], b))
                return std::string("\x01"); // cannot match a printed line
            s += w[i] + " ";
        }
        return s;
    };
    // In each case the tests joined by && come in a needed order: the number of words and their
    // form are settled before format() converts them or a word is read by its index.
    switch (section) {
    case 0: // video surface
        return one_of(w[0], {"420", "422", "444"}) && numbers(1, 2) &&
               line == format("%-6s %5i %5i  ", w[0], {w[1], w[2]}) + list(3, ycbcr_names, {});
    case 1: // decoder
        // The profile name isn't compared with a list, so a row passes with whatever name the
        // table gives it, provided it is one word. The widths are minimums: a three-digit level is
        // accepted and shifts the columns after it.
        return w.size() == 5 && numbers(1, 4) &&
               line == format("%-30s %2i %5i %5i %5i", w[0], {w[1], w[2], w[3], w[4]});
    case 2: // output surface
        // w[3] is the native mark, so the size test has to come before it. The format names begin
        // at the fifth word, and YCbCr and indexed names may both occur there.
        return one_of(w[0], rgb_names) && numbers(1, 2) && w.size() >= 4 &&
               (w[3] == "y" || w[3] == "-") &&
               line == format("%-16s %5i %5i    ", w[0], {w[1], w[2]}) + w[3] + "  " +
                           list(4, ycbcr_names, indexed_names);
    default: // bitmap surface
        return one_of(w[0], rgb_names) && w.size() == 3 && numbers(1, 2) &&
               line == format("%-16s %5i %5i", w[0], {w[1], w[2]});
    }
}

// A parameter or attribute row: name, mark, and an empty or right-aligned
// pair of numbers.
bool value_row_ok(const std::string &line)
{
    // The name fills columns 0 to 31, column 32 is blank, 33 holds the mark and 34 and 35 are
    // blank, which makes 36 the shortest possible row. The length is tested first so that the
    // indexes after it are valid.
    if (line.size() < 36 || line[32] != ' ' || (line[33] != 'y' && line[33] != '-') ||
        line.compare(34, 2, "  ") != 0 || rtrim(line.substr(0, 32)).empty())
        return false;
    std::string range = line.substr(36);
    std::vector<std::string> w = words(range);
    // Without numbers the row must end right after the two blanks; further blanks are a fault.
    if (w.empty())
        return range.empty();
    // Prints the two words right-aligned again. A number wider than eight characters, such as
    // 4294967295, still matches because the width is a minimum.
    char buf[64];
    snprintf(buf, sizeof buf, "%8s %8s", w[0].c_str(), w.size() > 1 ? w[1].c_str() : "");
    return w.size() == 2 && is_number(w[0]) && is_number(w[1]) && range == buf;
}

// Checks the report's form line by line without knowing the driver's
// answers; returns the first line that breaks it, empty when none does.
std::string malformed_line(const std::string &report)
{
    struct Section {
        std::string title, header;
        size_t dashes;
    };
    // The order is the order in the report, and the index is also the section number that row_ok
    // switches on, so the two must be changed together.
    const Section sections[] = {
        {"Video surface", "name   width height types", 43},
        {"Decoder capabilities", "name                        level macbs width height", 52},
        {"Output surface", "name              width height nat types", 52},
        {"Bitmap surface", "name              width height", 30},
    };
    std::istringstream in(report);
    std::string line;
    // Reads one line into the shared variable. The conditions below chain these calls with || and
    // stop at the first mismatch, so line then holds the offending line for the message.
    auto next = [&]() { return (bool)std::getline(in, line); };
    // "API version: " is 13 characters long. The number is required here, so the "(unavailable)"
    // placeholder counts as malformed.
    if (!next() || line.rfind("API version: ", 0) != 0 || !is_number(line.substr(13)))
        return "base: " + line;
    if (!next() || line.rfind("Information string: ", 0) != 0)
        return "base: " + line;
    for (int k = 0; k < 4; k++) {
        const Section &s = sections[k];
        // Four lines are taken in turn: the empty line, the title, the column header and the rule.
        if (!next() || !line.empty() || !next() || line != "#  " + s.title + ":" || !next() ||
            line != s.header || !next() || line != std::string(s.dashes, '-'))
            return s.title + ": " + line;
        // Peeks for the empty line and leaves it unread, because the next section's check expects
        // to read it. At the end of the input next() fails and ends the loop.
        while (in.peek() != '\n' && next())
            if (!row_ok(k, line))
                return s.title + " row: " + line;
    }
    if (!next() || !line.empty() || !next() || line != "#  Video mixer:" || !next() ||
        line != "feature name                    sup" || !next() || line != std::string(36, '-'))
        return "mixer: " + line;
    // Unlike the loop above, this one consumes the empty line, so the parameter header is the next
    // line read. A feature row is exactly 34 characters: 32 for the name, then " y", as
    // unsupported features are not listed.
    while (next() && !line.empty())
        if (line.size() != 34 || line.compare(32, 2, " y") != 0 || rtrim(line.substr(0, 32)).empty())
            return "feature row: " + line;
    for (const char *head : {"parameter name                  sup      min      max",
                             "attribute name                  sup      min      max"}) {
        if (!next() || line != head || !next() || line != std::string(53, '-'))
            return std::string(head) + ": " + line;
        // Unsupported entries are printed too, so the number of rows is fixed: four parameters and
        // six attributes, told apart by the first letter of the header.
        for (int i = 0; i < (head[0] == 'p' ? 4 : 6); i++)
            if (!next() || !value_row_ok(line))
                return "value row: " + line;
        if (!next() || !line.empty())
            return "missing empty line: " + line;
    }
    // The empty line after the attributes has to be the last one.
    if (next())
        return "after the report: " + line;
    return "";
}

} // namespace

// Runs the report against a real driver whose answers can't be known beforehand, so it checks the
// form of the text and a few fixed facts. It is skipped when the driver isn't installed or can't
// create a device here.
TEST(VdpauReport, DebianVaGlDriver)
{
    REQUIRE_NAMESPACE();
    const std::string driver = VDPAU_MODULE_DIR "/libvdpau_va_gl.so.1";
    if (access(driver.c_str(), R_OK) != 0)
        GTEST_SKIP() << "Debian's libvdpau-va-gl1 is not installed (" << driver << ")";
    XServer x;
    REQUIRE_X(x);
    // The library answers for this board without probing, so the report's own initialisation is
    // the first to load va_gl, and a failure shows as the one line tested below.
    VdpMachine m(&zhaoxin);
    m.with_x(x);
    // The report keeps its device until the process ends, by design; what
    // va_gl (and the libva it opens) holds behind it is out of the leak
    // checker's sight in the sanitizer build. Some of it is allocated by a
    // VA driver that libva has unloaded again by the end, which no
    // suppression can name (the checker sees "<unknown module>"), so this
    // run checks memory errors but no leaks.
    m.write("lsan.supp", "leak:libvdpau_va_gl.so\nleak:libva.so\nleak:libva-x11.so\n");
    // Assigns the list as a whole, so entries added to env earlier would be lost; add further ones
    // after this line. The driver path points libvdpau at the system's modules.
    m.env = {"VDPAU_DRIVER=va_gl", "VDPAU_DRIVER_PATH=" VDPAU_MODULE_DIR,
             "LSAN_OPTIONS=suppressions=" + (m.root / "lsan.supp").string(),
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    std::string out = run_report(m);
    if (out == zhaoxin_line + init_failed)
        GTEST_SKIP() << "va_gl could not create a device under Xvfb; the report said so in its "
                        "one line";
    // Has to be an ASSERT, because the next line cuts off the prefix by its length.
    ASSERT_EQ(out.rfind(zhaoxin_line, 0), 0u) << out;
    std::string report = out.substr(zhaoxin_line.size());
    EXPECT_EQ(malformed_line(report), "") << report;
    EXPECT_NE(report.find("Information string: OpenGL/VAAPI backend for VDPAU\n"), std::string::npos)
        << report;
    // The doubled table row shows as a pair whenever the driver has it.
    size_t hevc444 = report.find("\nHEVC_MAIN_444 ");
    if (hevc444 != std::string::npos) {
        size_t eol = report.find('\n', hevc444 + 1);
        // The copied text includes the newline before the row and the one after it. The second
        // copy is compared from eol, the newline that both rows share, so a match means that the
        // same row follows at once.
        std::string row = report.substr(hevc444, eol - hevc444 + 1);
        EXPECT_EQ(report.substr(eol, row.size()), row);
    }
}

// The options are given with -a first, yet the VDPAU report has to come out first and be finished
// before the VA-API report starts.
TEST(VdpauReport, RunsBeforeTheVaReport)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    VdpMachine m;
    m.with_x(x);
    m.with_vdpau("decoder 0 1 396 352 288\n");
    Result r = m.tool({"-a", "-u"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string out = after_table(r);
    // The whole VDPAU report first, whatever the order on the command line;
    // the VA-API report's lines carry the program label.
    size_t mixer_end = out.find("LUMA_KEY_MAX_LUMA                -  \n\n");
    // The first line with the program label marks the start of the VA-API report. Both positions
    // are asserted to exist before they are compared, since npos would make the comparison
    // meaningless.
    size_t va = out.find("vestra-tarvio:");
    EXPECT_EQ(out.rfind(magic + "API version: 1\n", 0), 0u) << out;
    ASSERT_NE(mixer_end, std::string::npos) << out;
    ASSERT_NE(va, std::string::npos) << out;
    EXPECT_LT(mixer_end, va) << out;
}

namespace {

// The report's text written again from the document, in the report's own
// formats, the doubled profile row doubled again.
std::string report_from_json(const nlohmann::json &v)
{
    // Since the text is rebuilt from the document alone, a comparison with the real report shows
    // that the document carries the same facts, in the same order. Entries that are missing make
    // the JSON library throw or fail, so the caller first makes sure that the base entries exist.
    std::string t;
    char line[256];
    // Formats one piece and appends it. A piece is limited to the 255 characters that fit in line,
    // which is why lists of names are appended directly and not formatted here.
    auto add = [&](const char *fmt, auto... args) {
        snprintf(line, sizeof line, fmt, args...);
        t += line;
    };
    auto names = [&](const nlohmann::json &list) {
        for (const auto &n : list)
            t += n.get<std::string>() + " ";
    };
    add("API version: %i\nInformation string: %s\n", v["api_version"].get<int>(),
        v["information"].get<std::string>().c_str());
    t += "\n#  Video surface:\nname   width height types\n" + std::string(43, '-') + "\n";
    for (const auto &s : v["video_surfaces"]) {
        add("%-6s %5i %5i  ", s["chroma"].get<std::string>().c_str(), s["max_width"].get<int>(),
            s["max_height"].get<int>());
        names(s["ycbcr_formats"]);
        t += "\n";
    }
    t += "\n#  Decoder capabilities:\nname                        level macbs width height\n" +
         std::string(52, '-') + "\n";
    for (const auto &d : v["decoders"]) {
        const std::string name = d["profile"];
        // The document lists this profile once where the report's table has it twice, so the row
        // is written a second time to match the text.
        for (int i = 0; i < (name == "HEVC_MAIN_444" ? 2 : 1); i++)
            add("%-30s %2i %5i %5i %5i\n", name.c_str(), d["max_level"].get<int>(),
                d["max_macroblocks"].get<int>(), d["max_width"].get<int>(), d["max_height"].get<int>());
    }
    t += "\n#  Output surface:\nname              width height nat types\n" + std::string(52, '-') + "\n";
    for (const auto &s : v["output_surfaces"]) {
        add("%-16s %5i %5i    %c  ", s["format"].get<std::string>().c_str(), s["max_width"].get<int>(),
            s["max_height"].get<int>(), s["native"].get<bool>() ? 'y' : '-');
        names(s["ycbcr_formats"]);
        names(s["indexed_formats"]);
        t += "\n";
    }
    t += "\n#  Bitmap surface:\nname              width height\n" + std::string(30, '-') + "\n";
    for (const auto &s : v["bitmap_surfaces"])
        add("%-16s %5i %5i\n", s["format"].get<std::string>().c_str(), s["max_width"].get<int>(),
            s["max_height"].get<int>());
    t += "\n#  Video mixer:\nfeature name                    sup\n" + std::string(36, '-') + "\n";
    // The document holds the supported features only, so the mark is a constant.
    for (const auto &f : v["mixer"]["features"])
        add("%-32s %c\n", f.get<std::string>().c_str(), 'y');
    for (const char *kind : {"parameters", "attributes"}) {
        t += std::string(kind) == "parameters" ? param_head : attr_head;
        for (const auto &p : v["mixer"][kind]) {
            add("%-32s %c  ", p["name"].get<std::string>().c_str(), p["supported"].get<bool>() ? 'y' : '-');
            // A missing "min" means that no range was printed: the entry is unsupported, its type
            // has no range, or the query for it failed. The row then ends after the mark and two
            // blanks.
            if (p.contains("min")) {
                // The format follows the type the JSON parser gave the number. 0.0 stays a float
                // and prints as 0.00, while 48 and 4294967295 parse as unsigned and need %u, as
                // the latter would not fit an int.
                if (p["min"].is_number_float())
                    add("%8.2f %8.2f", p["min"].get<double>(), p["max"].get<double>());
                else if (p["max"].is_number_unsigned())
                    add("%8u %8u", p["min"].get<unsigned>(), p["max"].get<unsigned>());
                else
                    add("%8i %8i", p["min"].get<int>(), p["max"].get<int>());
            }
            t += "\n";
        }
    }
    // Adds the empty line that closes the mixer section and with it the report.
    return t + "\n";
}

} // namespace

// Runs the tool for text and for JSON on the same machine and checks that both tell the same
// facts. Failures appear in the document as an error object in place of the report.
TEST(VdpauReport, FactsAsData)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    struct Case {
        const char *what;
        const PciDev *gpu;
        bool display;
        std::string desc;
        const char *failed; // the error's what, or null
    };
    // The two failing cases differ in the board. Without a display the NVIDIA board fails in the
    // library's probe, while the Zhaoxin board gets past the library and fails in the report's own
    // initialisation, and the error has to name the right step.
    const Case cases[] = {
        {"every row supported", &nvidia, true, everything(), nullptr},
        {"a usual board", &nvidia, true, mixed_desc, nullptr},
        {"driver that does not answer the base queries", &nvidia, true,
         std::string(mixed_desc) + "fail_dirty GetApiVersion\nfail_dirty GetInformationString\n", nullptr},
        {"nothing decodable", &nvidia, false, mixed_desc, "vdp_Iter_decoderInfo"},
        {"no device", &zhaoxin, false, mixed_desc, "vdpauinfo_init"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VdpMachine m(c.gpu);
        if (c.display)
            m.with_x(x);
        m.with_vdpau(c.desc);
        Machine::TextAndJson b = m.text_and_json({"-u"});
        const Result &text = b.text;
        EXPECT_EQ(b.json.status, 0);
        const nlohmann::json &doc = b.doc;
        ASSERT_TRUE(doc.is_object());
        const nlohmann::json &v = doc["vdpau"];
        if (c.failed) {
            EXPECT_EQ(v["error"]["what"], c.failed) << v;
            // The error must be the sole entry, with no half-filled report beside it.
            EXPECT_EQ(v.size(), 1u) << v;
            continue;
        }
        const std::string report = after_table(text);
        if (v.contains("api_version") && v.contains("information")) {
            // The text begins with the probe's line, which has no counterpart in the document, so
            // the comparison starts at the first base line.
            EXPECT_EQ(report.substr(report.find("API version:")), report_from_json(v));
        } else {
            // What the driver did not say is left out, where the text shows
            // a placeholder.
            EXPECT_NE(report.find("API version: (unavailable)\nInformation string: (unavailable)\n"),
                      std::string::npos)
                << report;
            // Works on a copy given dummy base values, because report_from_json reads both
            // entries. The lines made from them are cut off again below, and the comparison covers
            // the sections alone.
            nlohmann::json filled = v;
            filled["api_version"] = 0;
            filled["information"] = "";
            std::string want = report_from_json(filled);
            want = want.substr(want.find("\n#  Video surface"));
            EXPECT_EQ(report.substr(report.find("\n#  Video surface")), want);
        }
    }
}
