// SPDX-License-Identifier: MIT
// The seams of the VA walk that need no driver: how each way to end maps to
// the result code, the document's names and the report's messages; which
// surface attributes are size limits; and the report's text for facts that
// ended part-way, as a run printing along the way leaves it.

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include <va/va.h>

#include "vainfo/va_walk.h"
#include "vainfo/vainfo_facts.h"

namespace {

// The two streams are kept apart because the stream a message goes to is part of what is tested.
struct Said {
    std::string out, err;
};

// Runs f with both streams captured. The flushes are needed because text still in stdio's buffers
// has not reached the capture yet and would otherwise be missing from it. gtest allows one capture
// per stream at a time, so calls must not be nested.
template <typename F> Said said_by(F f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    fflush(stdout);
    fflush(stderr);
    Said s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

// Built with vaErrorStr rather than fixed text, so the wording follows the libva in use. The
// missing space before "exit" is part of the message.
std::string error_line(const std::string &call, VAStatus status)
{
    return call + " failed with error code " + std::to_string(status) + " (" + vaErrorStr(status) +
           "),exit\n";
}

} // namespace

TEST(VaOutcome, EachEndHasItsCodeNamesAndMessage)
{
    const VAStatus st = VA_STATUS_ERROR_OPERATION_FAILED;
    // The rows fall into two kinds. With `call` set, a libva call failed and the message is
    // libva's text for its status; without it, the walk ended for a reason of its own and brings
    // its own message.
    struct Case {
        VaStop stop;
        int exit_status;
        const char *what;
        bool call; // failed_call() names what
        std::string message;
        std::string out, err; // what va_say_outcome says
    };
    const std::string op = vaErrorStr(st);
    // An end is not always a failure: no_image_formats and no_attribute_list map to 0, just as a
    // full walk does. Several ends share a code, such as 5 for no_profile_list and config_refused,
    // so the code alone does not identify the end.
    const Case cases[] = {
        {VaStop::none, 0, "", false, "", "", ""},
        {VaStop::no_display, 3, "va_open_display", false, "no VA display could be opened", "", ""},
        {VaStop::initialise_failed, 3, "vaInitialize", true, op, "", error_line("vaInitialize", st)},
        {VaStop::no_entrypoint_list, -1, "entrypoint list", false,
         "Failed to allocate memory for entrypoint list",
         "Failed to allocate memory for entrypoint list\n", ""},
        {VaStop::no_profile_list, 5, "profile list", false,
         "Failed to allocate memory for profile list", "Failed to allocate memory for profile list\n",
         ""},
        {VaStop::profiles_failed, 6, "vaQueryConfigProfiles", true, op, "",
         error_line("vaQueryConfigProfiles", st)},
        {VaStop::entrypoints_failed, 4, "vaQueryConfigEntrypoints", true, op, "",
         error_line("vaQueryConfigEntrypoints", st)},
        {VaStop::no_image_formats, 0, "vaMaxNumImageFormats", false,
         "the driver has no image formats", "", ""},
        {VaStop::config_refused, 5, "vaCreateConfig()", true, op, "",
         error_line("vaCreateConfig()", st)},
        {VaStop::no_attribute_list, 0, "surface attribute list", false, "no memory for the list", "",
         ""},
        {VaStop::attributes_failed, 6, "vaQuerySurfaceAttributes()", true, op, "",
         error_line("vaQuerySurfaceAttributes()", st)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Ends without a failed call carry VA_STATUS_SUCCESS, so a status that leaked into their
        // message would show in the comparison.
        const VaOutcome o = VaOutcome::ended(c.stop, c.call ? st : VA_STATUS_SUCCESS);
        EXPECT_EQ(o.went_on(), c.stop == VaStop::none);
        EXPECT_EQ(va_exit_status(o), c.exit_status);
        EXPECT_STREQ(o.what(), c.what);
        if (c.call)
            EXPECT_STREQ(o.failed_call(), c.what);
        else
            EXPECT_EQ(o.failed_call(), nullptr);
        // Compared as a string, so message() has to return text even where there is nothing to
        // report: the walk that went on expects "", not null.
        EXPECT_EQ(o.message(), c.message);
        // Failed calls go to standard error, the two allocation messages to standard output. The
        // ends at no_display, no_image_formats and no_attribute_list say nothing, although
        // message() has text for them.
        const Said s = said_by([&] { va_say_outcome(o); });
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.err, c.err);
    }
}

TEST(VaOutcome, ErrorLineCarriesTheStatusItWasGiven)
{
    // The message and the line follow the status, not the kind of end.
    const VaOutcome o =
        VaOutcome::ended(VaStop::attributes_failed, VA_STATUS_ERROR_MAX_NUM_EXCEEDED);
    EXPECT_STREQ(o.message(), vaErrorStr(VA_STATUS_ERROR_MAX_NUM_EXCEEDED));
    EXPECT_EQ(said_by([&] { va_say_outcome(o); }).err,
              error_line("vaQuerySurfaceAttributes()", VA_STATUS_ERROR_MAX_NUM_EXCEEDED));
}

namespace {

VASurfaceAttrib attrib(VASurfaceAttribType type, int value,
                       VAGenericValueType kind = VAGenericValueTypeInteger)
{
    // The value is stored through the integer member whatever `kind` says. With a float kind the
    // list therefore holds bits that are not meant as an integer, which is the case the
    // integer_only lookup has to tell apart.
    VASurfaceAttrib a = {};
    a.type = type;
    a.flags = VA_SURFACE_ATTRIB_GETTABLE;
    a.value.type = kind;
    a.value.value.i = value;
    return a;
}

} // namespace

TEST(VaSurfaceLimits, OnlySizeAttributesInDriverOrderLastOneCounts)
{
    // Eight attributes of which six are sizes. Pixel format and memory type have to be dropped,
    // both MaxWidth entries kept, and the order left as the driver gave it.
    const VASurfaceAttrib list[] = {
        attrib(VASurfaceAttribPixelFormat, 0x3231564e),
        attrib(VASurfaceAttribMaxHeight, 2304),
        attrib(VASurfaceAttribMinWidth, 16),
        attrib(VASurfaceAttribMemoryType, 1),
        attrib(VASurfaceAttribMaxWidth, 4096),
        attrib(VASurfaceAttribMinHeight, 16),
        attrib(VASurfaceAttribMaxWidth, 8192),
        // A value typed as a float: its integer member is whatever the bits say.
        attrib(VASurfaceAttribMaxHeight, 0x45800000, VAGenericValueTypeFloat),
    };
    VaSurfaceLimits l;
    va_take_size_limits(list, sizeof list / sizeof list[0], &l);
    const VASurfaceAttribType kinds[] = {VASurfaceAttribMaxHeight, VASurfaceAttribMinWidth,
                                         VASurfaceAttribMaxWidth,  VASurfaceAttribMinHeight,
                                         VASurfaceAttribMaxWidth,  VASurfaceAttribMaxHeight};
    // The repeated MaxWidth stays in the list as 4096 and then 8192. Which one counts is decided
    // on lookup, not while collecting.
    const int values[] = {2304, 16, 4096, 16, 8192, 0x45800000};
    ASSERT_EQ(l.limits.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(l.limits[i].type, kinds[i]) << i;
        EXPECT_EQ(l.limits[i].value, values[i]) << i;
        EXPECT_EQ(l.limits[i].integer, i != 5) << i;
    }
    // Collecting does not set this flag; in the report it stands for a list that had to be asked
    // for a second time.
    EXPECT_FALSE(l.grown);

    struct Case {
        VASurfaceAttribType type;
        bool integer_only;
        bool found;
        unsigned value; // after the call, starting from 7
    };
    // The rows for MaxHeight show the difference: a plain lookup returns the later entry typed as
    // a float, while integer_only steps back to the earlier 2304. MaxWidth has two integers, so
    // both lookups give 8192.
    const Case cases[] = {
        {VASurfaceAttribMaxWidth, false, true, 8192},
        {VASurfaceAttribMaxWidth, true, true, 8192},
        {VASurfaceAttribMaxHeight, false, true, 0x45800000},
        {VASurfaceAttribMaxHeight, true, true, 2304},
        {VASurfaceAttribMinWidth, false, true, 16},
        {VASurfaceAttribPixelFormat, false, false, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.integer_only ? " integers only" : ""));
        // 7 occurs nowhere in the list, so finding it again after a failed lookup shows that the
        // caller's variable was not written.
        unsigned v = 7;
        EXPECT_EQ(l.last(c.type, &v, c.integer_only), c.found);
        EXPECT_EQ(v, c.value);
    }

    // Nothing given: nothing found, the caller's value kept.
    VaSurfaceLimits none;
    // A count of 1 hands over the pixel format alone; the sizes behind it must not be read.
    va_take_size_limits(list, 1, &none);
    unsigned v = 7;
    EXPECT_TRUE(none.limits.empty());
    EXPECT_FALSE(none.last(VASurfaceAttribMaxWidth, &v));
    EXPECT_EQ(v, 7u);
}

namespace {

const std::string label = "vestra-tarvio: ";

std::string head(int i, const std::string &profile, const std::string &entrypoint)
{
    // Pads the names to the report's columns, 32 and 21 wide: "VAProfileH264Main" has 17
    // characters and gets 15 spaces. A name longer than its column would make the unsigned
    // subtraction wrap and the string constructor throw.
    std::string p = "VAProfile" + profile, e = "VAEntrypoint" + entrypoint;
    return "\t" + std::to_string(i) + ",   " + p + std::string(32 - p.size(), ' ') + " <-->\t" + e +
           std::string(21 - e.size(), ' ') + " ,";
}

VaReportFacts::Pair pair(int i, VAProfile profile, VAEntrypoint entrypoint, bool complete,
                         bool grown = false)
{
    // `complete` says whether the pair's line was finished. Left false, the rendered line stays
    // open, with no newline at its end.
    VaReportFacts::Pair p{i, profile, entrypoint, VaSurfaceLimits(), complete};
    p.limits.grown = grown;
    return p;
}

} // namespace

TEST(VaReportText, FactsThatEndedPartWay)
{
    const std::string version = label + "VA-API version: 1.17 \n";
    const std::string driver = label + "va Driver version: fake\n";
    const std::string heading = label + "Supported profile and entrypoints\n";
    const std::string waring = "waring: VA_STATUS_ERROR_MAX_NUM_EXCEEDED";

    // The states are built as a chain of copies, each adding the next step of a walk: initialised,
    // vendor asked, vendor known, listing begun. A copy takes what its source holds at that point,
    // so a field set further up reaches all the later states.
    VaReportFacts started;
    VaReportFacts vendor_under_way = started;
    vendor_under_way.initialised = true;
    vendor_under_way.major = 1;
    vendor_under_way.minor = 17;
    VaReportFacts no_vendor = vendor_under_way;
    // The two vendor flags tell "not asked yet" from "asked, got nothing". The first prints no
    // driver line at all, the second prints "<unknown>".
    no_vendor.vendor_asked = true;
    VaReportFacts listing = no_vendor;
    listing.have_vendor = true;
    listing.vendor = "fake";
    listing.listing = true;

    VaReportFacts no_entrypoints = listing;
    // The entrypoint list is allocated before the heading is printed, so an end at this point must
    // leave the heading out.
    no_entrypoints.listing = false;
    no_entrypoints.outcome = VaOutcome::ended(VaStop::no_entrypoint_list);

    // A complete pair with its limits, then one whose list grew and whose
    // second query is under way.
    VaReportFacts grown = listing;
    grown.pairs.push_back(pair(0, VAProfileH264Main, VAEntrypointVLD, true));
    grown.pairs[0].limits.limits = {{VASurfaceAttribMinWidth, 16, true},
                                    {VASurfaceAttribMaxWidth, 4096, true},
                                    {VASurfaceAttribMinHeight, 16, true},
                                    {VASurfaceAttribMaxHeight, 2304, true}};
    // The list grew but the second query has not returned, so the line ends right after the
    // "waring" text, without sizes and without a newline.
    grown.pairs.push_back(pair(3, VAProfileHEVCMain, VAEntrypointVLD, false, true));

    VaReportFacts refused = listing;
    refused.pairs.push_back(pair(2, VAProfileH264High, VAEntrypointEncSlice, false));
    refused.outcome = VaOutcome::ended(VaStop::config_refused, VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT);

    VaReportFacts later_profile_failed = grown;
    // The same pair once finished: the only change on standard output is the newline after
    // "waring", and the error of the later profile goes to standard error.
    later_profile_failed.pairs[1].complete = true;
    later_profile_failed.outcome =
        VaOutcome::ended(VaStop::entrypoints_failed, VA_STATUS_ERROR_OPERATION_FAILED);

    // `facts` is a reference, so the states above must outlive the table, and a change made to one
    // of them after this point would alter its row.
    struct Case {
        const char *what;
        const VaReportFacts &facts;
        std::string out, err;
    };
    // Sizes are padded to six columns, so 16 is followed by four spaces and 4096 by two, and they
    // appear in the order in which they stand in the list.
    const std::string first = head(0, "H264Main", "VLD") +
                              "MinWidth: 16    ,MaxWidth: 4096  ,MinHeight: 16    ,MaxHeight: 2304  ,\n";
    const Case cases[] = {
        {"nothing found yet", started, "", ""},
        {"ended while the vendor was asked", vendor_under_way, version, ""},
        {"a driver without a vendor string", no_vendor,
         version + label + "va Driver version: <unknown>\n", ""},
        {"heading, no pair yet", listing, version + driver + heading, ""},
        {"no entrypoint list", no_entrypoints,
         version + driver + "Failed to allocate memory for entrypoint list\n", ""},
        {"second attribute query under way", grown,
         version + driver + heading + first + head(3, "HEVCMain", "VLD") + waring, ""},
        {"configuration refused", refused,
         version + driver + heading + head(2, "H264High", "EncSlice"),
         error_line("vaCreateConfig()", VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT)},
        {"a later profile's entrypoints failed", later_profile_failed,
         version + driver + heading + first + head(3, "HEVCMain", "VLD") + waring + "\n",
         error_line("vaQueryConfigEntrypoints", VA_STATUS_ERROR_OPERATION_FAILED)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Said s = said_by([&] { va_render_report(c.facts); });
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.err, c.err);
    }
}
