// SPDX-License-Identifier: MIT
// The diagnosis as the tool's text report.
#ifndef TARVIO_DIAGNOSE_TEXT_H
#define TARVIO_DIAGNOSE_TEXT_H

#include "diagnose/findings.h"

// The short text report on standard output: a verdict line per device, then
// each finding that is not ok with its facts and remedy.
void print_diagnosis(const Diagnosis &d);

#endif
