// SPDX-License-Identifier: MIT
// The diagnosis, for the files that still include it by its old name.
#include "diagnose/diagnose.h"
