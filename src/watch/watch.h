// SPDX-License-Identifier: MIT
// The watch mode (--watch): the DRM clients' usage sampled again and again,
// each sample written whole as soon as its window ends, as a line of JSON
// (--json) or a short text table.
#ifndef TARVIO_WATCH_H
#define TARVIO_WATCH_H

#include <stdint.h>
#include <unistd.h>

#include <vector>

#include "scan/roots.h"
#include "lspci/sysfs_pcidev.h"

struct WatchOptions {
    useconds_t period_us = 1000000;
    uint64_t count = 0; // samples to write; 0: until interrupted
    bool json = false;
    // --prometheus=FILE: each sample's metrics, FILE replaced whole.
    const char *metrics_file = nullptr;
};



// The argument of --watch=SECONDS: a decimal number of seconds from 0.1 to
// 3600. False for anything else.
bool watch_period(const char *text, useconds_t *us);
// The argument of --count=N: a whole number from 1. False for anything else.
bool watch_count(const char *text, uint64_t *n);

// Takes a first reading, then writes a sample at the end of each period
// until count samples are written or SIGINT or SIGTERM comes; a sample
// being made is finished and written first. Returns the exit status: 0,
// also when the output is a closed pipe; 1 when the output or the metrics
// file fails otherwise.
int watch_run(const std::vector<PciDeviceRecord> &records, const WatchOptions &options,
              const Roots &roots, int out = 1);

#endif
