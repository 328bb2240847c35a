// SPDX-License-Identifier: MIT
#ifndef TARVIO_JM_TOP_H
#define TARVIO_JM_TOP_H

// Copies the JM driver's status file to standard output. Returns the error
// number of a failed open, else 0.
int jmgputop(void);

#ifdef __cplusplus
#include <string>
// The whole status file into *text. Returns the error number of a failed
// open or read, else 0.
int jm_status_text(std::string *text);
#endif

#endif
