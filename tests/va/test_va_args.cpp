// SPDX-License-Identifier: MIT
// The display module's argument filter, help text and dispatch without a
// display, in process.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"

namespace {

// One row of the filter table: `in` is the command line handed to va_init_display_args, `out` is
// what must be left in argv once the filter has taken its own options away. The two names are read
// back from state that outlives the call, through va_display_current_name() and g_drm_device_name.
struct ArgsCase {
    const char *what;
    std::vector<std::string> in;
    std::vector<std::string> out;
    const char *display; // expected name, nullptr for none
    const char *device;  // expected device, nullptr for none
};

// Tells "left untouched" from "cleared": a row that expects prior needs the filter not to write
// the device name, while a row that expects nullptr needs it to write null.
const char prior[] = "/dev/dri/prior";

// g_drm_device_name starts as `prior` in every case, so a case shows whether
// the filter replaced it.
const ArgsCase args_cases[] = {
    {"drm with device after it",
     {"prog", "--display", "drm", "--device", "/dev/dri/card1", "extra"},
     {"prog", "extra"}, "drm", "/dev/dri/card1"},
    {"device before display",
     {"prog", "--device", "/dev/dri/card1", "--display", "drm", "extra"},
     {"prog", "extra"}, "drm", "/dev/dri/card1"},
    {"device without display is left alone",
     {"prog", "--device", "/dev/dri/card1"},
     {"prog", "--device", "/dev/dri/card1"}, nullptr, prior},
    {"display in last position", {"prog", "--display"}, {"prog"}, nullptr, prior},
    {"last display with a name wins",
     {"prog", "--display", "x11", "a", "--display", "wayland", "--display"},
     {"prog", "a"}, "wayland", prior},
    {"device kept for other displays",
     {"prog", "--display", "x11", "--device", "/dev/dri/card1"},
     {"prog", "--device", "/dev/dri/card1"}, "x11", prior},
    {"drm without device clears it", {"prog", "--display", "drm"}, {"prog"}, "drm", nullptr},
    {"drm with device in last position", {"prog", "--display", "drm", "--device"}, {"prog"}, "drm",
     nullptr},
    {"last device wins",
     {"prog", "--display", "drm", "--device", "/a", "--device", "/b"}, {"prog"}, "drm", "/b"},
    {"program name only", {"prog"}, {"prog"}, nullptr, prior},
};

TEST(VaDisplayArgs, FilterTable)
{
    for (const ArgsCase &c : args_cases) {
        SCOPED_TRACE(c.what);
        // The filter works on mutable char pointers, so each row is copied. argv points into these
        // strings, so `words` must neither change nor go away before the last check on argv.
        std::vector<std::string> words = c.in;
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        // main()'s argv ends in a null that argc does not count, and the filter gets the same
        // shape: three words make argc 3 and an array of four pointers.
        argv.push_back(nullptr);
        int argc = (int)c.in.size();
        g_drm_device_name = prior;

        va_init_display_args(&argc, argv.data());

        // Fatal on mismatch, because the loop below uses argc to index c.out and would run past
        // its end.
        ASSERT_EQ(argc, (int)c.out.size());
        for (int i = 0; i < argc; i++)
            EXPECT_STREQ(argv[i], c.out[i].c_str()) << "argv[" << i << "]";
        // The terminator has to move down with the words: in the first row it goes from argv[6] to
        // argv[2].
        EXPECT_EQ(argv[argc], nullptr);
        if (c.display)
            EXPECT_STREQ(va_display_current_name(), c.display);
        else
            EXPECT_EQ(va_display_current_name(), nullptr);
        if (c.device)
            EXPECT_STREQ(g_drm_device_name, c.device);
        else
            EXPECT_EQ(g_drm_device_name, nullptr);
    }
    // The name is global to the process, so it is put back to null for whichever test runs next.
    g_drm_device_name = nullptr;
}

TEST(VaDisplayArgs, EmptyVectorClearsTheName)
{
    char prog[] = "prog", opt[] = "--display", name[] = "x11";
    char *argv[] = {prog, opt, name, nullptr};
    int argc = 3;
    va_init_display_args(&argc, argv);
    ASSERT_STREQ(va_display_current_name(), "x11");

    argc = 0;
    // Makes the entry non-null before the call, so the null found afterwards can only have been
    // written by the filter, even with argc at 0.
    argv[0] = prog;
    va_init_display_args(&argc, argv);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv[0], nullptr);
    EXPECT_EQ(va_display_current_name(), nullptr);
}

TEST(VaDisplayArgs, HelpText)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    va_print_display_options(f);
    // The buffer is larger than the expected text and is cut to the count fread returns, so
    // additional output would show up as a difference.
    std::string text(4096, '\0');
    rewind(f);
    text.resize(fread(&text[0], 1, text.size(), f));
    fclose(f);
    EXPECT_EQ(text, "Display options:\n"
                    "\t--display display | help         Show information for the specified "
                    "display, or the available display list \n"
                    "\t--device device                  Set device name, only available under "
                    "drm display\n");
}

TEST(VaDisplayDispatch, WithoutDisplayOrBackEnd)
{
    // Nothing was opened in this process: no back-end is in use.
    ASSERT_EQ(va_display_current_hooks(), nullptr);
    VARectangle r = {0, 0, 16, 16};
    // Its address serves as a non-null display. Null is turned away first with INVALID_DISPLAY; a
    // non-null pointer gets as far as the back-end lookup and ends in UNIMPLEMENTED.
    int dummy = 0;
    EXPECT_EQ(va_put_surface(nullptr, 1, &r, &r), VA_STATUS_ERROR_INVALID_DISPLAY);
    EXPECT_EQ(va_put_surface(&dummy, 1, &r, &r), VA_STATUS_ERROR_UNIMPLEMENTED);
    va_close_display(&dummy); // no back-end: nothing to release, no crash
    va_close_display(nullptr);
}

} // namespace
