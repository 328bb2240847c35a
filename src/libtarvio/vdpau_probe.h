// SPDX-License-Identifier: MIT
// VDPAU on the X display, asked once the way the library and the diagnosis
// both need it, and the rule by which libvdpau picks its driver module.
#ifndef TARVIO_VDPAU_PROBE_H
#define TARVIO_VDPAU_PROBE_H

#include <stdint.h>

#include <string>
#include <vector>

#include <vdpau/vdpau.h>

#include "libtarvio/secure_env.h"

// The module libvdpau loads, from its variables as it reads them: it reads
// VDPAU_DRIVER and VDPAU_DRIVER_PATH with secure_getenv, so in secure
// execution both are ignored, and it takes no driver name with a slash.
struct VdpauModuleRule {
    // Secure execution: the variables were set but libvdpau ignores them.
    bool variables_ignored = false;
    // The module name from VDPAU_DRIVER; "" when none counts, where
    // libvdpau asks the X server for one.
    std::string name;
    // The directory the module is looked for in.
    std::string dir;
    // dir/libvdpau_NAME.so.1; "" without a name.
    std::string file() const;
};

// driver and driver_path are the variables' values (null when unset);
// moduledir is libvdpau's own module directory.
VdpauModuleRule vdpau_module_rule(bool secure, const char *driver, const char *driver_path,
                                  const char *moduledir);

// Whether the rule's module is there: the named one, or without a name any
// module in the directory but the tracer.
bool vdpau_module_present(const VdpauModuleRule &rule);

// A server on this machine answers at once; this bounds the whole question
// (the check of the server, and then Xlib and the driver) where one does not.
const int vdpau_x_answer_ms = 5000;

// What VDPAU finds on an X display.
struct VdpauProbe {
    // The server let this process in within the time limit (asked first:
    // Xlib prints a refusal's reason on standard error and waits for ever on
    // a server that never answers).
    bool lets_in = false;
    // No answer within the time limit: the server stopped answering after the
    // check, or an earlier question still waits on it.
    bool timed_out = false;
    bool opened = false; // XOpenDisplay connected
    VdpStatus create = VDP_STATUS_ERROR;
    // The device gave its decoder query entry point.
    bool queries = false;
    // The file name of the driver module that answered ("libvdpau_NAME.so.1"),
    // "" when it cannot be told.
    std::string module;
    // With decoders asked: the driver's information string and, per entry
    // of tarvio_vdpau_profiles, whether it decodes it and up to what size.
    std::string info;
    struct Profile {
        size_t index;
        uint32_t max_width, max_height;
    };
    std::vector<Profile> decodes;
};

// Asks VDPAU on display: whether the server lets this process in, the
// device it creates there and the module that answered, and with decoders
// the decoding profiles, all within vdpau_x_answer_ms. Xlib and the driver
// run in a worker thread that takes no signals; one that has not finished
// in time is left to finish on its own (it keeps its connection to the
// server until then, and the code it runs stays loaded), and until it does
// every question fails at once. Prints nothing, keeps no other descriptor
// past its return, and runs under the library lock (its caller holds it).
VdpauProbe vdpau_probe(const char *display, bool decoders);

#endif
