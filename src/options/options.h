// SPDX-License-Identifier: MIT
// The command line, read once before anything else runs: which reports and
// modes the run asks for, and their arguments.
#ifndef TARVIO_OPTIONS_H
#define TARVIO_OPTIONS_H

#include "child/child_run.h"
#include "watch/watch.h"

// The run's options, read once before the scan.
struct RunOptions {
    bool vdpau = false, va = false, dec = false, top = false, listlib = false, json = false;
    bool diagnose = false;
    bool watch = false, counted = false;
    WatchOptions watching;
    // --prometheus: the metrics, to the file named, else standard output.
    bool metrics = false;
    const char *metrics_file = nullptr;
    const char *query = nullptr; // the text given to -q, the last one wins
    // --driver-timeout=SECONDS: the limit of the reports that load drivers,
    // and the text given, for the message when they exceed it.
    double driver_timeout = child_run_default_limit;
    const char *driver_timeout_text = "20";
    // What ends the run before the table: help, the version line, or an
    // option that cannot be read.
    enum { run, help, version, unreadable } action = run;
};

// Reads argv; an option that cannot be read has said why on standard
// error and makes the action unreadable.
RunOptions read_options(int argc, char **argv);

#endif
