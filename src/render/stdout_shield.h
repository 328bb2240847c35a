// SPDX-License-Identifier: MIT
// Standard output kept for one document: while the reports run, whatever
// libraries, drivers and the reports themselves print there goes to
// /dev/null; the document is written to the real output at the end.
#ifndef TARVIO_STDOUT_SHIELD_H
#define TARVIO_STDOUT_SHIELD_H

#include <string>

#include "util/redirect.h"

class StdoutShield {
public:
    // Keeps the real output on a private close-on-exec descriptor and points
    // descriptor 1 at /dev/null, the C and C++ streams flushed first. False
    // (nothing changed) when either descriptor cannot be had.
    bool begin();
    // Descriptor 1 is the real output again.
    void end();
    bool active() const { return out_.active(); }
    // The document on the real output, then end(). False when it cannot be
    // written whole.
    bool finish(const std::string &document);
    // The private descriptor, for a child process that must not keep it.
    int saved() const { return out_.saved(); }

private:
    Redirect out_;
};

#endif
