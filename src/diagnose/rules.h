// SPDX-License-Identifier: MIT
// The checks of the diagnosis as rules over what was gathered.
#ifndef TARVIO_DIAGNOSE_RULES_H
#define TARVIO_DIAGNOSE_RULES_H

#include "diagnose/findings.h"
#include "diagnose/input.h"

// Every check, from the gathered input alone: no system call, no global
// state, no environment.
Diagnosis diagnose_rules(const DiagnoseInput &in);

#endif
