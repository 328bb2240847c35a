// SPDX-License-Identifier: MIT
#ifndef TARVIO_JM_TOP_H
#define TARVIO_JM_TOP_H

// Copies the JM driver's status file to standard output. Returns the error
// number of a failed open, else 0.
int jmgputop(void);

#endif
