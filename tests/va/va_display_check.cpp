// SPDX-License-Identifier: MIT
// Drives the VA display module and the VA-API report step by step inside a
// simulated machine. Each argument is one step; steps that observe
// something write "name=value" lines to standard error, so the module's
// own output on standard output stays as it is.
//
//   open | init | terminate | close       va_open_display, vaInitialize,
//                                         vaTerminate, va_close_display on
//                                         the display opened last (close
//                                         forgets it)
//   guest                                 va_open_display_as_guest
//                                         -> guest=display|none
//   display NAME                          va_init_display_args --display NAME
//   device PATH                           va_init_display_args --display drm
//                                         --device PATH
//   unset VAR                             unsetenv(VAR)
//   put SURFACE SX SY SW SH DX DY DW DH   va_put_surface  -> put=STATUS
//   putnull                               va_put_surface(NULL, ...) -> put=
//   window                                X11 output window -> window=WxH|none
//   fds                                   open descriptors -> fds=N
//   nodes                                 of those, DRM nodes -> nodes=N
//   refs                                  Wayland opens -> refs=N
//   drmfd                                 DRM descriptor held -> drmfd=yes|no
//   report | maxnum | names               va_main, va_getMaxNumProfile,
//                                         vainfo_getNameProfile -> result=...

#include "vainfo/va_display.h"
#include "vainfo/va_display_private.h"
#include "vainfo/vainfo.h"

#include <X11/Xlib.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

// The open descriptors, or those of them open on a file under prefix.
static int count_fds(const char *prefix = nullptr)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        if (prefix) {
            char target[4096];
            const ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
            if (len < 0 || std::string(target, (size_t)len).rfind(prefix, 0) != 0)
                continue;
        }
        n++;
    }
    closedir(d);
    return prefix ? n : n - 1; // less the directory's own descriptor
}

// The module keeps pointers into argv, so the words must outlive the call.
static void filter_args(const std::vector<std::string> &words)
{
    static std::deque<std::string> storage;
    std::vector<char *> argv;
    storage.emplace_back("va_display_check");
    argv.push_back(&storage.back()[0]);
    for (const std::string &w : words) {
        storage.push_back(w);
        argv.push_back(&storage.back()[0]);
    }
    argv.push_back(nullptr);
    int argc = (int)words.size() + 1;
    va_init_display_args(&argc, argv.data());
}

int main(int argc, char **argv)
{
    std::vector<VADisplay> displays;
    for (int i = 1; i < argc; i++) {
        std::string step = argv[i];
        auto arg = [&]() -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "missing argument to %s\n", step.c_str());
                exit(2);
            }
            return argv[++i];
        };
        VADisplay top = displays.empty() ? nullptr : displays.back();
        if (step == "open") {
            displays.push_back(va_open_display());
        } else if (step == "guest") {
            VADisplay va_dpy = va_open_display_as_guest();
            fprintf(stderr, "guest=%s\n", va_dpy ? "display" : "none");
            if (va_dpy)
                displays.push_back(va_dpy);
        } else if (step == "init") {
            int major = 0, minor = 0;
            fprintf(stderr, "init=%d\n", vaInitialize(top, &major, &minor));
        } else if (step == "terminate") {
            vaTerminate(top);
        } else if (step == "close") {
            va_close_display(top);
            if (!displays.empty())
                displays.pop_back();
        } else if (step == "display") {
            filter_args({"--display", arg()});
        } else if (step == "device") {
            filter_args({"--display", "drm", "--device", arg()});
        } else if (step == "unset") {
            unsetenv(arg());
        } else if (step == "put" || step == "putnull") {
            VASurfaceID surface = VA_INVALID_SURFACE;
            VARectangle r[2] = {};
            if (step == "put") {
                surface = (VASurfaceID)strtoul(arg(), nullptr, 0);
                for (VARectangle &rect : r) {
                    rect.x = (short)atoi(arg());
                    rect.y = (short)atoi(arg());
                    rect.width = (unsigned short)atoi(arg());
                    rect.height = (unsigned short)atoi(arg());
                }
            }
            fprintf(stderr, "put=%d\n", va_put_surface(step == "put" ? top : nullptr, surface, &r[0], &r[1]));
        } else if (step == "window") {
            Display *dpy = static_cast<Display *>(va_display_x11_connection());
            Window win = va_display_x11_window();
            Window root;
            int x, y;
            unsigned w, h, border, depth;
            if (dpy && win && XGetGeometry(dpy, win, &root, &x, &y, &w, &h, &border, &depth))
                fprintf(stderr, "window=%ux%u\n", w, h);
            else
                fprintf(stderr, "window=none\n");
        } else if (step == "fds") {
            fprintf(stderr, "fds=%d\n", count_fds());
        } else if (step == "nodes") {
            fprintf(stderr, "nodes=%d\n", count_fds("/dev/dri/"));
        } else if (step == "refs") {
            fprintf(stderr, "refs=%u\n", va_display_wayland_ref_count());
        } else if (step == "drmfd") {
            fprintf(stderr, "drmfd=%s\n", va_display_drm_fd() >= 0 ? "yes" : "no");
        } else if (step == "report") {
            int r = va_main();
            fflush(stdout);
            fprintf(stderr, "result=%d\n", r);
        } else if (step == "maxnum") {
            int r = va_getMaxNumProfile();
            fflush(stdout);
            fprintf(stderr, "result=%d\n", r);
        } else if (step == "names") {
            char buf[64] = "untouched";
            int r = vainfo_getNameProfile(buf);
            fflush(stdout);
            fprintf(stderr, "result=%d buffer=%s\n", r, buf);
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
