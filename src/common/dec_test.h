// SPDX-License-Identifier: MIT
#ifndef TARVIO_DEC_TEST_H
#define TARVIO_DEC_TEST_H

// Loads the installed decoder library, asks it three questions, and checks
// that loading and unloading left no descriptor open.
void dec_test();
// Entries of /proc/self/fd, or 0 when it cannot be read.
int countOpenFDs();

#endif
