// SPDX-License-Identifier: MIT
/*
 * VA-API capability report of the tool (-a) and two smaller listings for
 * other programs.
 */
#ifndef TARVIO_VAINFO_H
#define TARVIO_VAINFO_H

#include "tarvio_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tool's report (not exported from the library): the VA-API version,
 * the driver's vendor string and every profile and entrypoint pair with its
 * surface size limits. Returns 0, or the code of the step that failed. */
int va_main(void);

/* The driver's maximum number of entrypoints, or 0 when the display cannot
 * be initialised. */
TARVIO_EXPORT int va_getMaxNumProfile(void);

/* Lists the profile and entrypoint pairs and leaves the last listed
 * profile's name and a comma in va_support_profile, which must hold the
 * longest profile name plus two bytes. Returns 0 or a failure code. */
TARVIO_EXPORT int vainfo_getNameProfile(char *va_support_profile);

#ifdef __cplusplus
}
#endif

#endif
