// SPDX-License-Identifier: MIT
// VA display back-ends against real display servers, DRM nodes and the real
// libva with the fake driver: order of trial, messages, exit statuses,
// release, surface presentation.

#include "va_machine.h"

#include <va/va.h>

using namespace tarvio_test;

namespace {

// X is tried before DRM, so this line is expected on standard error even in runs that go on to
// open a DRM node and exit with 0.
const std::string no_x = "error: can't connect to X server!\n";
// The driver puts the node it was given in place of {drm}, so the version line of the report tells
// which device was opened: "node none" under X11 and Wayland, "node /dev/dri/card0" for that card.
const std::string desc = "vendor node {drm}\nprofile H264Main VLD\n";

// Printed once for each successful open, so a run that opens twice is expected to show it twice.
std::string opened(const std::string &name)
{
    return "vestra-tarvio: g_display_name: '" + name + "'\n";
}

// The version numbers come from the libva headers this test is built with, so the expectation
// follows the installed library. The space before the first line's end is part of the report.
std::string report_head(const std::string &name, const std::string &vendor)
{
    return opened(name) + "vestra-tarvio: VA-API version: " + std::to_string(VA_MAJOR_VERSION) +
           "." + std::to_string(VA_MINOR_VERSION) + " \n" +
           "vestra-tarvio: va Driver version: " + vendor + "\n" +
           "vestra-tarvio: Supported profile and entrypoints\n";
}

// Value of "name=..." in the helper's observations, one per occurrence.
std::vector<std::string> observed(const std::string &err, const std::string &name)
{
    // rfind with position 0 matches only at the start of a line, so "fds" picks up "fds=5" as "5"
    // and skips other text. Values keep the order of the steps, which lets callers index them by
    // step.
    std::vector<std::string> values;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + "=", 0) == 0)
            values.push_back(line.substr(name.size() + 1));
    return values;
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would end the helper and let the test run on. The do/while makes it a single
// statement.
#define REQUIRE_COMPOSITOR(c)                                                              \
    do {                                                                                   \
        if (!(c).ok())                                                                     \
            GTEST_SKIP() << "weston's headless back-end could not be started (is the weston " \
                            "package installed?)";                                         \
    } while (0)

} // namespace

TEST(VaBackends, X11WhenThereIsNoCompositor)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    VaMachine m(desc);
    m.with_x(x);
    // No compositor is attached to this machine, so the Wayland trial fails quietly: standard
    // error has to stay empty although a back-end was passed over.
    Result r = m.tool({"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Compares the start of the output only, to pin the order: the table comes first, then the
    // line for the opened display. The rest of the head is searched for below.
    EXPECT_EQ(r.out.substr(0, empty_table.size() + opened("x11").size()), empty_table + opened("x11"));
    EXPECT_NE(r.out.find(report_head("x11", "node none")), std::string::npos) << r.out;
}

TEST(VaBackends, WaylandComesFirstWhateverDisplayIsNamed)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    Compositor c;
    REQUIRE_COMPOSITOR(c);
    VaMachine m(desc);
    m.with_x(x);
    m.with_compositor(c);
    // A usable DRM node is present as well, so all three back-ends could open and the outcome
    // depends on the order of trial alone.
    m.with_render_node(); // the compositor's DRM device

    Result r = m.tool({"-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(report_head("wayland", "node none")), std::string::npos) << r.out;

    // A name given with --display neither selects nor skips a back-end.
    r = m.check({"display", "x11", "open", "terminate", "close"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, opened("wayland"));
}

TEST(VaBackends, DrmNodeWhenThereIsNoWindowSystem)
{
    REQUIRE_NAMESPACE();
    // The flag beside each node says whether libva accepts it. In the last row renderD128 exists
    // but is refused, and the search has to go on to card0 instead of giving up.
    struct Case {
        const char *what;
        std::vector<VaMachine::DriNode> nodes;
        std::string node_used;
    } cases[] = {
        {"render node", {{"renderD128", true}, {"card0", true}}, "/dev/dri/renderD128"},
        {"no render node", {{"card0", true}}, "/dev/dri/card0"},
        {"render node refused by libva", {{"renderD128", false}, {"card0", true}},
         "/dev/dri/card0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VaMachine m(desc);
        m.with_dri_nodes(c.nodes);
        Result r = m.tool({"-a"});
        EXPECT_EQ(r.status, 0);
        // Success does not silence the failed X trial that came before it, so the message is
        // expected next to status 0.
        EXPECT_EQ(r.err, no_x);
        EXPECT_NE(r.out.find(report_head("drm", "node " + c.node_used)), std::string::npos)
            << r.out;
    }
}

TEST(VaBackends, NothingToOpenEndsTheProcess)
{
    REQUIRE_NAMESPACE();
    VaMachine m(desc);
    m.with_dev = true; // an empty /dev/dri
    // The second option shows that the process ends at the failed open: standard output holds the
    // table printed before it and nothing after.
    Result r = m.tool({"-a", "-l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, empty_table);
    EXPECT_EQ(r.err, no_x + "error: failed to initialize display\n");
    // The fake driver writes its calls to va.log, so an empty log means that no driver code ran.
    EXPECT_EQ(m.file("va.log"), "") << "no driver may be loaded";
}

TEST(VaBackends, FailureMessageNamesTheLastDisplay)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // The failure message quotes the last known display name. In the first row it comes from the
    // command line; in the second from an earlier open that succeeded and was closed before
    // DISPLAY was unset, so the name has to outlive the close.
    struct Case {
        const char *what;
        std::vector<std::string> steps;
        std::string out, err;
    } cases[] = {
        {"name given", {"display", "x11", "open"}, "",
         no_x + "error: failed to initialize display 'x11'\n"},
        {"back-end of the previous open",
         {"open", "terminate", "close", "unset", "DISPLAY", "open"}, opened("x11"),
         no_x + "error: failed to initialize display 'x11'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VaMachine m(desc);
        m.with_dev = true;
        // Only the row that begins with an open needs a server to succeed at first. The other row
        // has to fail at its first open, so it gets none.
        if (c.steps[0] == "open")
            m.with_x(x);
        Result r = m.check(c.steps);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(VaBackends, NamedDrmDevice)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // A named device matters only once the window systems have failed: with an X server the
    // missing node is not even mentioned, without one it ends the process with status 1. The other
    // usable nodes are present but are not tried in its place.
    struct Case {
        const char *what;
        std::string device;
        bool with_x;
        int status;
        std::string out;
    } cases[] = {
        {"unusable device, X server present", "/dev/dri/missing", true, 0, opened("x11")},
        {"device missing", "/dev/dri/missing", false, 1, "Failed to open the given device!\n"},
        {"device libva refuses", "/dev/dri/renderD129", false, 1,
         "Failed to a DRM display for the given device\n"},
        {"device named", "/dev/dri/card0", false, 0, report_head("drm", "node /dev/dri/card0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With no image formats the report stops at its first pair, which keeps the output after
        // the head short.
        VaMachine m(desc + "image_formats 0\n");
        m.with_dri_nodes({{"renderD128", true}, {"renderD129", false}, {"card0", true}});
        if (c.with_x)
            m.with_x(x);
        Result r = m.check({"device", c.device, "report"});
        EXPECT_EQ(r.status, c.status);
        // The report stops before its first line ends: no image formats.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        // A failed open prints nothing but its message, so here the whole output is compared; the
        // check above would accept trailing text.
        if (c.status == 1) {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

TEST(VaBackends, InsideAHostNoDisplayIsAnAnswer)
{
    REQUIRE_NAMESPACE();
    // What one failed open writes to standard error when no display name is known. The first row
    // expects it three times, since each of the three calls tries to open again.
    const std::string failed = no_x + "error: failed to initialize display\n";
    struct Case {
        const char *what;
        std::vector<std::string> steps;
        std::string out, err;
    } cases[] = {
        // The calls other programs make: the guest open and the two listings.
        {"nothing to open", {"guest", "maxnum", "names"}, "",
         failed + "guest=none\n" + failed + "result=0\n" + failed +
             "result=3 buffer=untouched\n"},
        {"named device missing", {"device", "/dev/dri/missing", "guest"},
         "Failed to open the given device!\n", no_x + "guest=none\n"},
        {"named device libva refuses", {"device", "/dev/dri/renderD129", "guest", "drmfd"},
         "Failed to a DRM display for the given device\n", no_x + "guest=none\ndrmfd=no\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VaMachine m(desc);
        // The only node is one libva refuses. Found by the search, it is passed over without a
        // word on standard output; named with "device", it produces a message there and no "failed
        // to initialize" line.
        m.with_dri_nodes({{"renderD129", false}});
        Result r = m.check(c.steps);
        // The same failures end the process with 1 when the tool itself opens the display. Here
        // the steps after a failed open still run, and the helper finishes normally.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(m.file("va.log"), "") << "no driver may be loaded";
    }
}

TEST(VaDisplay, HelpListsTheBackEndsAndExits)
{
    // Needs neither a namespace nor a server, because the list is printed and the process ends
    // with 0 before any back-end is tried. The names stand in the order of trial.
    Result r = run_capture({VA_DISPLAY_CHECK, "display", "help", "open"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Available displays:\n  wayland\n  x11\n  drm\n");
}

TEST(VaDisplay, CloseReleasesWhatOpenTook)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    Compositor c;
    REQUIRE_COMPOSITOR(c);
    // Each back-end is reached by withholding those tried before it: wayland gets compositor and X
    // server, x11 only the server, drm neither. The render node is there in all three rounds.
    for (const std::string backend : {"wayland", "x11", "drm"}) {
        SCOPED_TRACE(backend);
        VaMachine m(desc);
        if (backend == "wayland")
            m.with_compositor(c);
        if (backend != "drm")
            m.with_x(x);
        m.with_render_node();
        // The counts are taken at matching points: before the open, while the driver is
        // initialised, and after the close.
        Result r = m.check({"fds", "open", "init", "fds", "drmfd", "refs", "terminate", "close",
                            "fds", "drmfd", "refs", "window"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, opened(backend));
        auto fds = observed(r.err, "fds");
        ASSERT_EQ(fds.size(), 3u) << r.err;
        EXPECT_GT(std::stoi(fds[1]), std::stoi(fds[0]));
        // Back to the starting count means that the display, its connection and a DRM node opened
        // for it are all closed, not just the VA handle.
        EXPECT_EQ(fds[2], fds[0]);
        EXPECT_EQ(observed(r.err, "drmfd"),
                  (std::vector<std::string>{backend == "drm" ? "yes" : "no", "no"}));
        // Only Wayland counts users of its connection: 1 while open, 0 after the close. The other
        // back-ends must leave the counter at 0.
        EXPECT_EQ(observed(r.err, "refs"),
                  (std::vector<std::string>{backend == "wayland" ? "1" : "0", "0"}));
        EXPECT_EQ(observed(r.err, "window"), std::vector<std::string>{"none"});
    }
}

TEST(VaDisplay, WaylandOpensShareOneConnectionUntilTheLastClose)
{
    REQUIRE_NAMESPACE();
    Compositor c;
    REQUIRE_COMPOSITOR(c);
    VaMachine m(desc);
    m.with_compositor(c);
    m.with_render_node();
    // Samples before the first open, then after open, open, close and close. "refs" is left out of
    // the first sample, so it yields four values where the others yield five.
    Result r = m.check({"fds", "nodes", "open", "fds", "nodes", "refs", "open", "fds", "nodes",
                        "refs", "terminate", "close", "fds", "nodes", "refs", "terminate", "close",
                        "fds", "nodes", "refs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, opened("wayland") + opened("wayland"));
    // Each VA display holds the DRM node the compositor names (libva before
    // 2.21 holds none where it cannot open it); the rest is the connection.
    auto fds = observed(r.err, "fds"), nodes = observed(r.err, "nodes");
    ASSERT_EQ(fds.size(), 5u) << r.err;
    ASSERT_EQ(nodes.size(), 5u) << r.err;
    std::vector<int> others, held;
    // Takes the DRM nodes out of each descriptor count so that the connection can be judged alone.
    // For example, counts 3, 5, 6, 5, 3 with nodes 0, 1, 2, 1, 0 leave 3, 4, 4, 4, 3: one
    // connection, opened once and closed once.
    for (size_t i = 0; i < fds.size(); i++) {
        held.push_back(std::stoi(nodes[i]));
        others.push_back(std::stoi(fds[i]) - held.back());
    }
    // Measured against held[1] instead of a fixed 1, so the row holds both for 0, 1, 2, 1, 0 and
    // for a libva that keeps no node, where all five are 0.
    EXPECT_EQ(held, (std::vector<int>{0, held[1], 2 * held[1], held[1], 0}));
    EXPECT_GT(others[1], others[0]);
    EXPECT_EQ(others[2], others[1]) << "the second open connects again";
    EXPECT_EQ(others[3], others[1]) << "the first close disconnects";
    EXPECT_EQ(others[4], others[0]) << "the last close leaves the connection open";
    EXPECT_EQ(observed(r.err, "refs"), (std::vector<std::string>{"1", "2", "1", "0"}));
}

TEST(VaDisplay, X11PutSurfaceChecksThenSizesTheWindow)
{
    REQUIRE_NAMESPACE();
    XServer x;
    REQUIRE_X(x);
    // Makes the driver answer each presentation with 9. A 9 in the results therefore proves that
    // the call reached the driver and that its status came back unchanged.
    VaMachine m(desc + "fail PutSurface 9\n");
    m.with_x(x);
    const std::string bad = std::to_string(VA_STATUS_ERROR_INVALID_PARAMETER);
    // The arguments of "put" are the surface, then x, y, width and height of the source, then the
    // same four for the destination. Each rejected call but the first has one bad value: a
    // negative origin or a zero size. The first has a bad surface and bad rectangles together, and
    // the surface error must win.
    Result r = m.check({"open", "init", "window",
                        // bad surface before bad rectangles
                        "put", "0xffffffff", "-1", "0", "0", "0", "0", "0", "0", "0",
                        "put", "7", "-1", "0", "64", "48", "10", "20", "100", "50",
                        "put", "7", "0", "-1", "64", "48", "10", "20", "100", "50",
                        "put", "7", "0", "0", "0", "48", "10", "20", "100", "50",
                        "put", "7", "0", "0", "64", "48", "-10", "20", "100", "50",
                        "put", "7", "0", "0", "64", "48", "10", "20", "100", "0",
                        "window",
                        "put", "7", "0", "0", "64", "48", "10", "20", "100", "50", "window",
                        "put", "8", "1", "2", "3", "4", "0", "0", "30", "40", "window",
                        "putnull", "terminate", "close", "window"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Nine calls: six rejected before the driver, two that return the driver's 9, and the one made
    // with a null display.
    EXPECT_EQ(observed(r.err, "put"),
              (std::vector<std::string>{std::to_string(VA_STATUS_ERROR_INVALID_SURFACE), bad, bad,
                                        bad, bad, bad, "9", "9",
                                        std::to_string(VA_STATUS_ERROR_INVALID_DISPLAY)}));
    // Rejected calls create no window, hence the second "none". The size is the destination's
    // origin plus its extent: 10+100 by 20+50 gives 110x70, and 0+30 by 0+40 gives 30x40, so the
    // window also shrinks. Closing the display removes it.
    EXPECT_EQ(observed(r.err, "window"),
              (std::vector<std::string>{"none", "none", "110x70", "30x40", "none"}));
    // Both presentations reached the driver, on the same window.
    std::string log = m.file("va.log");
    size_t a = log.find("PutSurface 7 draw=0x"), b = log.find("PutSurface 8 draw=0x");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    // "PutSurface 7 " is 13 characters long, so the slice starts at "draw=" and runs to the next
    // space. Equal slices mean the second call resized the existing window instead of making
    // another.
    std::string draw_a = log.substr(a + 13, log.find(' ', a + 13) - a - 13);
    std::string draw_b = log.substr(b + 13, log.find(' ', b + 13) - b - 13);
    EXPECT_EQ(draw_a, draw_b);
    EXPECT_NE(draw_a, "draw=0x0");
    EXPECT_NE(log.find("src=0,0,64,48 dst=10,20,100,50 -> 9"), std::string::npos) << log;
    EXPECT_NE(log.find("src=1,2,3,4 dst=0,0,30,40 -> 9"), std::string::npos) << log;
}

TEST(VaDisplay, PutSurfaceWhereNothingCanBeShown)
{
    REQUIRE_NAMESPACE();
    Compositor c;
    REQUIRE_COMPOSITOR(c);
    struct Case {
        const char *backend;
        VAStatus status;
    } cases[] = {
        {"drm", VA_STATUS_ERROR_OPERATION_FAILED},
        // weston 10 announces no wl_shell, so no window can be made.
        {"wayland", VA_STATUS_ERROR_ALLOCATION_FAILED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.backend);
        VaMachine m(desc);
        if (std::string(k.backend) == "wayland")
            m.with_compositor(c);
        m.with_render_node();
        // Surface and rectangles are valid, so the status comes from the back-end and not from the
        // argument checks.
        Result r = m.check({"open", "init", "put", "1", "0", "0", "16", "16", "0", "0", "16", "16",
                            "terminate", "close"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, opened(k.backend));
        EXPECT_EQ(observed(r.err, "put"), std::vector<std::string>{std::to_string(k.status)});
        // The call has to fail before the driver is asked; an entry in the log would mean it was
        // handed something to draw on.
        EXPECT_EQ(m.file("va.log").find("PutSurface"), std::string::npos);
    }
}
