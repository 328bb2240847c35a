// SPDX-License-Identifier: MIT
#ifndef TARVIO_JM_TOP_H
#define TARVIO_JM_TOP_H

// The JM driver's status file, under /proc.
#define jm_status_file "tarvio_0"

// Copies the JM driver's status file (its path given) to standard output.
// Returns the error number of a failed open, else 0.
int jmgputop(const char *path);

#ifdef __cplusplus
#include <string>
#include <vector>

// The status file as read, without printing.
struct JmStatus {
    int open_error = 0; // the open failed: nothing else was tried
    int stat_error = 0; // the open file's status could not be had
    // The file's content in the pieces the reads returned.
    std::vector<std::string> pieces;
    int read_error = 0; // a read failed: the pieces end there
};

JmStatus jm_status_read(const char *path);
// The dump as the text report writes it.
void jm_write_text(const JmStatus &status);
#endif

#endif
