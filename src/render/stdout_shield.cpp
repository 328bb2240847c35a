// SPDX-License-Identifier: MIT
#include "render/stdout_shield.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>

#include "util/io.h"

// Switches descriptor 1 to /dev/null and back, flushing the C and C++ buffers before each switch
// so that buffered text goes where it was printed.
static void flush_streams()
{
    std::cout.flush();
    fflush(stdout);
}

bool StdoutShield::begin()
{
    if (out_.active())
        return true;
    flush_streams();
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0)
        return false;
    const bool begun = out_.begin(1, devnull);
    close(devnull);
    return begun;
}

void StdoutShield::end()
{
    if (!out_.active())
        return;
    flush_streams();
    out_.end();
}

bool StdoutShield::finish(const std::string &document)
{
    flush_streams();
    // Without an active redirect the document goes straight to descriptor 1.
    const bool written = write_all(out_.active() ? out_.saved() : 1, document);
    end();
    return written;
}
