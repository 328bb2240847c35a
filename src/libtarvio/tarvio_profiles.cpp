// SPDX-License-Identifier: MIT
// Profile tables of the per-device interface and the names of its
// enumerations and error codes.

#include "libtarvio/tarvio_profiles.h"

#include <errno.h>
#include <string.h>
#include <va/va.h>
#include <vdpau/vdpau.h>

#include "tarvio_config.h"

namespace {

// Translates between the numbers of libva and VDPAU and the interface's own terms, by searching
// constant tables. On the VA side, tarvio_va_profile gives a profile's nominal limits,
// tarvio_apply_rt_format lowers the caller's values to what a configuration offers, and
// tarvio_va_encode_entrypoint and tarvio_rate_controls_of do the same job for encoding. The VDPAU
// probe walks tarvio_vdpau_profiles by index. The name functions answer "unknown" for values they
// do not hold, and the texts and records handed out are static, so callers never free them.
enum { D8 = 8, D10 = 10, D12 = 12 };
// Short names keep each table row readable. Their numeric order matters too:
// tarvio_apply_rt_format compares chroma values with < and >, so a fuller chroma must have the
// greater value.
const int C400 = TARVIO_CHROMA_400, C420 = TARVIO_CHROMA_420, C422 = TARVIO_CHROMA_422,
          C444 = TARVIO_CHROMA_444;

// Pairs a VAProfile with its meaning. The profile is held as a plain int, the type the lookup
// takes, so a number the build's libva does not name can still be asked about.
struct VaRow {
    int va_profile;
    tarvio_profile_info info;
};

// Every VAProfile of the libva the library is built with that decodes a
// codec of the list. HEVC Main is Main (the still-picture profile has no VA
// value); AV1 profiles 0 and 1 are the Main and High profiles, named as
// VDPAU names them so that both interfaces agree.
const VaRow va_rows[] = {
    {VAProfileMPEG2Simple, {TARVIO_CODEC_MPEG2, "Simple", D8, C420}},
    {VAProfileMPEG2Main, {TARVIO_CODEC_MPEG2, "Main", D8, C420}},
    {VAProfileMPEG4Simple, {TARVIO_CODEC_MPEG4, "Simple", D8, C420}},
    {VAProfileMPEG4AdvancedSimple, {TARVIO_CODEC_MPEG4, "Advanced Simple", D8, C420}},
    {VAProfileMPEG4Main, {TARVIO_CODEC_MPEG4, "Main", D8, C420}},
    {VAProfileH264Main, {TARVIO_CODEC_H264, "Main", D8, C420}},
    {VAProfileH264High, {TARVIO_CODEC_H264, "High", D8, C420}},
    {VAProfileVC1Simple, {TARVIO_CODEC_VC1, "Simple", D8, C420}},
    {VAProfileVC1Main, {TARVIO_CODEC_VC1, "Main", D8, C420}},
    {VAProfileVC1Advanced, {TARVIO_CODEC_VC1, "Advanced", D8, C420}},
    {VAProfileH263Baseline, {TARVIO_CODEC_H263, "Baseline", D8, C420}},
    {VAProfileJPEGBaseline, {TARVIO_CODEC_JPEG, "Baseline", D8, C444}},
    {VAProfileH264ConstrainedBaseline, {TARVIO_CODEC_H264, "Constrained Baseline", D8, C420}},
    {VAProfileVP8Version0_3, {TARVIO_CODEC_VP8, "Version 0-3", D8, C420}},
    {VAProfileH264MultiviewHigh, {TARVIO_CODEC_H264, "Multiview High", D8, C420}},
    {VAProfileH264StereoHigh, {TARVIO_CODEC_H264, "Stereo High", D8, C420}},
    {VAProfileHEVCMain, {TARVIO_CODEC_HEVC, "Main", D8, C420}},
    {VAProfileHEVCMain10, {TARVIO_CODEC_HEVC, "Main 10", D10, C420}},
    {VAProfileVP9Profile0, {TARVIO_CODEC_VP9, "Profile 0", D8, C420}},
    {VAProfileVP9Profile1, {TARVIO_CODEC_VP9, "Profile 1", D8, C444}},
    {VAProfileVP9Profile2, {TARVIO_CODEC_VP9, "Profile 2", D12, C420}},
    {VAProfileVP9Profile3, {TARVIO_CODEC_VP9, "Profile 3", D12, C444}},
    {VAProfileHEVCMain12, {TARVIO_CODEC_HEVC, "Main 12", D12, C420}},
    {VAProfileHEVCMain422_10, {TARVIO_CODEC_HEVC, "Main 4:2:2 10", D10, C422}},
    {VAProfileHEVCMain422_12, {TARVIO_CODEC_HEVC, "Main 4:2:2 12", D12, C422}},
    {VAProfileHEVCMain444, {TARVIO_CODEC_HEVC, "Main 4:4:4", D8, C444}},
    {VAProfileHEVCMain444_10, {TARVIO_CODEC_HEVC, "Main 4:4:4 10", D10, C444}},
    {VAProfileHEVCMain444_12, {TARVIO_CODEC_HEVC, "Main 4:4:4 12", D12, C444}},
    {VAProfileHEVCSccMain, {TARVIO_CODEC_HEVC, "Screen-Extended Main", D8, C420}},
    {VAProfileHEVCSccMain10, {TARVIO_CODEC_HEVC, "Screen-Extended Main 10", D10, C420}},
    {VAProfileHEVCSccMain444, {TARVIO_CODEC_HEVC, "Screen-Extended Main 4:4:4", D8, C444}},
    {VAProfileAV1Profile0, {TARVIO_CODEC_AV1, "Main", D10, C420}},
    {VAProfileAV1Profile1, {TARVIO_CODEC_AV1, "High", D10, C444}},
    {VAProfileHEVCSccMain444_10, {TARVIO_CODEC_HEVC, "Screen-Extended Main 4:4:4 10", D10, C444}},
#if VA_CHECK_VERSION(1, 22, 0)
    {VAProfileVVCMain10, {TARVIO_CODEC_VVC, "Main 10", D10, C420}},
    {VAProfileVVCMultilayerMain10, {TARVIO_CODEC_VVC, "Multilayer Main 10", D10, C420}},
#endif
};

} // namespace

// Scans va_rows for an exact match and returns a pointer into that table, valid for as long as the
// library is loaded. The record is const and shared: a caller that wants narrower limits copies
// the depth and chroma first. VAProfileHEVCMain10, for example, gives HEVC, "Main 10", 10 bits and
// 4:2:0.
const tarvio_profile_info *tarvio_va_profile(int va_profile)
{
    // Each profile has one row, so the order of the rows does not affect the answer.
    for (const VaRow &r : va_rows)
        if (r.va_profile == va_profile)
            return &r.info;
    // Also the answer for VVC profiles when the build's libva is older than 1.22, even if the
    // driver reports them, since their rows are then not compiled in.
    return nullptr;
}

// Finds the greatest depth and the fullest chroma among the formats offered, then lowers the
// caller's values to them; it never raises either. With 12 bits and 4:2:0 coming in and YUV420 and
// YUV420_10 offered, the result is 10 bits and 4:2:0. Both pointers must be valid and hold the
// nominal values on entry.
void tarvio_apply_rt_format(uint32_t rt_format, int *bit_depth, int *chroma)
{
    // One row for each YUV format bit taken into account; bits without a row, such as the RGB
    // formats, have no influence.
    static const struct {
        uint32_t bit;
        int depth, chroma;
    } formats[] = {
        {VA_RT_FORMAT_YUV400, D8, C400},     {VA_RT_FORMAT_YUV420, D8, C420},
        {VA_RT_FORMAT_YUV422, D8, C422},     {VA_RT_FORMAT_YUV444, D8, C444},
        {VA_RT_FORMAT_YUV420_10, D10, C420}, {VA_RT_FORMAT_YUV422_10, D10, C422},
        {VA_RT_FORMAT_YUV444_10, D10, C444}, {VA_RT_FORMAT_YUV420_12, D12, C420},
        {VA_RT_FORMAT_YUV422_12, D12, C422}, {VA_RT_FORMAT_YUV444_12, D12, C444},
    };
    // This is libva's marker for a missing attribute, to be compared whole and not read as a set
    // of formats. The nominal values then stand.
    if (rt_format == VA_ATTRIB_NOT_SUPPORTED)
        return;
    // Zero is below every depth in the table, so it also serves to mean that no listed format was
    // seen.
    int depth = 0, fullest = 0;
    for (const auto &f : formats) {
        if (!(rt_format & f.bit))
            continue;
        // Depth and chroma are maximised separately, so the two may come from different formats:
        // YUV420_10 together with YUV444 gives 10 bits and 4:4:4.
        depth = f.depth > depth ? f.depth : depth;
        fullest = f.chroma > fullest ? f.chroma : fullest;
    }
    // Without this return, a value holding only unlisted formats would lower the caller's depth
    // and chroma to zero.
    if (!depth)
        return;
    // The driver's surfaces bound what it decodes; the profile bounds what
    // a stream of it can hold.
    if (depth < *bit_depth)
        *bit_depth = depth;
    // JPEG's nominal 4:4:4 becomes 4:2:0 when only YUV420 is offered, while HEVC Main stays at
    // 4:2:0 even if YUV444 is.
    if (fullest < *chroma)
        *chroma = fullest;
}

// Zero is no entry point of the interface, so callers can use it to pass over decoding and video
// processing entry points; tarvio_entrypoint_name calls it "unknown".
int tarvio_va_encode_entrypoint(int va_entrypoint)
{
    switch (va_entrypoint) {
    case VAEntrypointEncSlice: return TARVIO_ENTRYPOINT_FULL_POWER;
    case VAEntrypointEncSliceLP: return TARVIO_ENTRYPOINT_LOW_POWER;
    case VAEntrypointEncPicture: return TARVIO_ENTRYPOINT_PICTURE;
    default: return 0;
    }
}

namespace {

// The modes in bit order, each with its name: libva's suffix.
struct RateControl {
    // A single bit: tarvio_rate_controls_of joins these into a mask, and tarvio_rate_control_name
    // looks for an exact match.
    unsigned bit;
    const char *name;
};
// Serves both the filter and the names, so a mode needs its row here to be reported at all. NONE
// has a bit of its own in libva and is not the same as an empty set.
const RateControl rate_controls[] = {
    {TARVIO_RC_NONE, "NONE"},   {TARVIO_RC_CBR, "CBR"},
    {TARVIO_RC_VBR, "VBR"},     {TARVIO_RC_VCM, "VCM"},
    {TARVIO_RC_CQP, "CQP"},     {TARVIO_RC_VBR_CONSTRAINED, "VBR_CONSTRAINED"},
    {TARVIO_RC_ICQ, "ICQ"},     {TARVIO_RC_MB, "MB"},
    {TARVIO_RC_CFS, "CFS"},     {TARVIO_RC_PARALLEL, "PARALLEL"},
    {TARVIO_RC_QVBR, "QVBR"},   {TARVIO_RC_AVBR, "AVBR"},
    {TARVIO_RC_TCBRC, "TCBRC"},
};

// The interface hands libva's bits through as they are.
static_assert(TARVIO_RC_NONE == VA_RC_NONE && TARVIO_RC_CBR == VA_RC_CBR &&
                  TARVIO_RC_VBR == VA_RC_VBR && TARVIO_RC_VCM == VA_RC_VCM &&
                  TARVIO_RC_CQP == VA_RC_CQP && TARVIO_RC_VBR_CONSTRAINED == VA_RC_VBR_CONSTRAINED &&
                  TARVIO_RC_ICQ == VA_RC_ICQ && TARVIO_RC_MB == VA_RC_MB &&
                  TARVIO_RC_CFS == VA_RC_CFS && TARVIO_RC_PARALLEL == VA_RC_PARALLEL &&
                  TARVIO_RC_QVBR == VA_RC_QVBR && TARVIO_RC_AVBR == VA_RC_AVBR &&
                  TARVIO_RC_TCBRC == VA_RC_TCBRC,
              "TARVIO_RC_* are libva's VA_RC_* values");

} // namespace

// Keeps the bits that have a row in rate_controls and drops the rest, so each bit returned has a
// name. CBR and VBR, 0x2 and 0x4, come through together as 0x6; a mode that a newer libva adds is
// left out.
unsigned tarvio_rate_controls_of(uint32_t va_rate_control)
{
    if (va_rate_control == VA_ATTRIB_NOT_SUPPORTED)
        return 0;
    // Built from the table on each call, so a new row is enough to let its mode through.
    unsigned known = 0;
    for (const RateControl &r : rate_controls)
        known |= r.bit;
    return va_rate_control & known;
}

// The probe records its findings as indexes into this table, so an index has meaning only with the
// table of the same build. VDPAU defines its profile ids as macros, which is why #ifdef can test
// for the newer groups here.
const tarvio_vdpau_profile tarvio_vdpau_profiles[] = {
    {VDP_DECODER_PROFILE_MPEG1, {TARVIO_CODEC_MPEG1, "Main", D8, C420}},
    {VDP_DECODER_PROFILE_MPEG2_SIMPLE, {TARVIO_CODEC_MPEG2, "Simple", D8, C420}},
    {VDP_DECODER_PROFILE_MPEG2_MAIN, {TARVIO_CODEC_MPEG2, "Main", D8, C420}},
    {VDP_DECODER_PROFILE_H264_BASELINE, {TARVIO_CODEC_H264, "Baseline", D8, C420}},
    {VDP_DECODER_PROFILE_H264_MAIN, {TARVIO_CODEC_H264, "Main", D8, C420}},
    {VDP_DECODER_PROFILE_H264_HIGH, {TARVIO_CODEC_H264, "High", D8, C420}},
    {VDP_DECODER_PROFILE_VC1_SIMPLE, {TARVIO_CODEC_VC1, "Simple", D8, C420}},
    {VDP_DECODER_PROFILE_VC1_MAIN, {TARVIO_CODEC_VC1, "Main", D8, C420}},
    {VDP_DECODER_PROFILE_VC1_ADVANCED, {TARVIO_CODEC_VC1, "Advanced", D8, C420}},
    {VDP_DECODER_PROFILE_MPEG4_PART2_SP, {TARVIO_CODEC_MPEG4, "Simple", D8, C420}},
    {VDP_DECODER_PROFILE_MPEG4_PART2_ASP, {TARVIO_CODEC_MPEG4, "Advanced Simple", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX4_QMOBILE, {TARVIO_CODEC_MPEG4, "DivX 4 QMobile", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX4_MOBILE, {TARVIO_CODEC_MPEG4, "DivX 4 Mobile", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX4_HOME_THEATER,
     {TARVIO_CODEC_MPEG4, "DivX 4 Home Theater", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX4_HD_1080P, {TARVIO_CODEC_MPEG4, "DivX 4 HD 1080p", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX5_QMOBILE, {TARVIO_CODEC_MPEG4, "DivX 5 QMobile", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX5_MOBILE, {TARVIO_CODEC_MPEG4, "DivX 5 Mobile", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX5_HOME_THEATER,
     {TARVIO_CODEC_MPEG4, "DivX 5 Home Theater", D8, C420}},
    {VDP_DECODER_PROFILE_DIVX5_HD_1080P, {TARVIO_CODEC_MPEG4, "DivX 5 HD 1080p", D8, C420}},
    {VDP_DECODER_PROFILE_H264_CONSTRAINED_BASELINE,
     {TARVIO_CODEC_H264, "Constrained Baseline", D8, C420}},
    {VDP_DECODER_PROFILE_H264_EXTENDED, {TARVIO_CODEC_H264, "Extended", D8, C420}},
    {VDP_DECODER_PROFILE_H264_PROGRESSIVE_HIGH, {TARVIO_CODEC_H264, "Progressive High", D8, C420}},
    {VDP_DECODER_PROFILE_H264_CONSTRAINED_HIGH, {TARVIO_CODEC_H264, "Constrained High", D8, C420}},
    {VDP_DECODER_PROFILE_H264_HIGH_444_PREDICTIVE,
     {TARVIO_CODEC_H264, "High 4:4:4 Predictive", D8, C444}},
#ifdef VDP_DECODER_PROFILE_VP9_PROFILE_0
    {VDP_DECODER_PROFILE_VP9_PROFILE_0, {TARVIO_CODEC_VP9, "Profile 0", D8, C420}},
    {VDP_DECODER_PROFILE_VP9_PROFILE_1, {TARVIO_CODEC_VP9, "Profile 1", D8, C444}},
    {VDP_DECODER_PROFILE_VP9_PROFILE_2, {TARVIO_CODEC_VP9, "Profile 2", D12, C420}},
    {VDP_DECODER_PROFILE_VP9_PROFILE_3, {TARVIO_CODEC_VP9, "Profile 3", D12, C444}},
#endif
#ifdef VDP_DECODER_PROFILE_HEVC_MAIN
    {VDP_DECODER_PROFILE_HEVC_MAIN, {TARVIO_CODEC_HEVC, "Main", D8, C420}},
    {VDP_DECODER_PROFILE_HEVC_MAIN_10, {TARVIO_CODEC_HEVC, "Main 10", D10, C420}},
    {VDP_DECODER_PROFILE_HEVC_MAIN_STILL, {TARVIO_CODEC_HEVC, "Main Still Picture", D8, C420}},
    {VDP_DECODER_PROFILE_HEVC_MAIN_12, {TARVIO_CODEC_HEVC, "Main 12", D12, C420}},
    {VDP_DECODER_PROFILE_HEVC_MAIN_444, {TARVIO_CODEC_HEVC, "Main 4:4:4", D8, C444}},
#endif
#ifdef VDP_DECODER_PROFILE_HEVC_MAIN_444_10
    {VDP_DECODER_PROFILE_HEVC_MAIN_444_10, {TARVIO_CODEC_HEVC, "Main 4:4:4 10", D10, C444}},
    {VDP_DECODER_PROFILE_HEVC_MAIN_444_12, {TARVIO_CODEC_HEVC, "Main 4:4:4 12", D12, C444}},
#endif
#ifdef VDP_DECODER_PROFILE_AV1_MAIN
    {VDP_DECODER_PROFILE_AV1_MAIN, {TARVIO_CODEC_AV1, "Main", D10, C420}},
    {VDP_DECODER_PROFILE_AV1_HIGH, {TARVIO_CODEC_AV1, "High", D10, C444}},
    {VDP_DECODER_PROFILE_AV1_PROFESSIONAL, {TARVIO_CODEC_AV1, "Professional", D12, C444}},
#endif
};

// Has to be computed here, where the array is complete: the header declares it without a size, and
// the length depends on which groups were compiled in.
const size_t tarvio_vdpau_profile_count = sizeof tarvio_vdpau_profiles / sizeof *tarvio_vdpau_profiles;

// Compares the bare module name, without libvdpau_ or a suffix, exactly and with case. The name
// must not be null. The list returned is static and ends with a null pointer.
const char *const *tarvio_vdpau_module_kernel_drivers(const char *module)
{
    static const char *const nvidia[] = {"nvidia", nullptr};
    static const char *const nouveau[] = {"nouveau", nullptr};
    static const char *const r600[] = {"radeon", nullptr};
    // This module runs on devices of either kernel driver, so a caller has to go through the list
    // up to its null and not stop at the first name.
    static const char *const radeonsi[] = {"amdgpu", "radeon", nullptr};
    static const struct {
        const char *module;
        const char *const *drivers;
    } modules[] = {
        {"nvidia", nvidia}, {"nouveau", nouveau}, {"r600", r600}, {"radeonsi", radeonsi},
    };
    for (const auto &m : modules)
        if (strcmp(m.module, module) == 0)
            return m.drivers;
    // Null here means no restriction, not an empty list; callers test for it before walking the
    // result.
    return nullptr;
}

/* ---- Names ---- */

namespace {
// The array's length is deduced, so the bound follows when a name is appended. Entry 0 only fills
// the place of the unused value 0. With three entries, 1 and 2 give names, while 0, -1 and 3 give
// "unknown".
template <size_t N> const char *name_in(const char *const (&names)[N], int value)
{
    // The test for at least 1 comes first, so a negative value never reaches the conversion to
    // size_t, where it would turn into a huge number.
    return value >= 1 && (size_t)value < N ? names[value] : "unknown";
}
} // namespace

TARVIO_EXPORT const char *tarvio_codec_name(int codec)
{
    // A name's position is its enum tarvio_codec value, so both must keep the same order and new
    // codecs go at the end. The last index here is 12, for VVC.
    static const char *const names[] = {"unknown", "MPEG-1", "MPEG-2", "MPEG-4 Part 2", "H.263",
                                        "H.264",   "VC-1",   "HEVC",   "VP8",           "VP9",
                                        "AV1",     "JPEG",   "VVC"};
    return name_in(names, codec);
}

TARVIO_EXPORT const char *tarvio_api_name(int api)
{
    static const char *const names[] = {"unknown", "VA-API", "VDPAU"};
    return name_in(names, api);
}

TARVIO_EXPORT const char *tarvio_chroma_name(int chroma)
{
    // Positions 1 to 4 run from the least chroma to the fullest, the same order that
    // tarvio_apply_rt_format relies on.
    static const char *const names[] = {"unknown", "4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    return name_in(names, chroma);
}

TARVIO_EXPORT const char *tarvio_entrypoint_name(int entrypoint)
{
    static const char *const names[] = {"unknown", "full-power", "low-power", "picture"};
    return name_in(names, entrypoint);
}

// Names one mode at a time. A combination such as CBR with VBR equals no row and gives "unknown",
// so a caller splits a mask into its bits first.
TARVIO_EXPORT const char *tarvio_rate_control_name(unsigned mode)
{
    for (const RateControl &r : rate_controls)
        if (r.bit == mode)
            return r.name;
    return "unknown";
}

// Expects zero or a negated errno value; a positive EINVAL falls to "unknown".
TARVIO_EXPORT const char *tarvio_strerror(int code)
{
    switch (code) {
    case 0: return "success";
    case -EINVAL: return "invalid argument: a null list or count, or a device text of neither form";
    case -ENODEV: return "no display controller at that address or render node";
    case -EIO: return "the device offers no working video interface";
    case -ENOMEM: return "out of memory";
    case -EBUSY:
        return "called from inside a video driver while the library asks that driver, or in a "
               "child forked while another thread asked the drivers";
    default: return "unknown";
    }
}
