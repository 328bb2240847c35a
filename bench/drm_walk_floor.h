/* SPDX-License-Identifier: MIT */
#ifndef TARVIO_DRM_WALK_FLOOR_H
#define TARVIO_DRM_WALK_FLOOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One walk of proc_root as plainly as it can be done: the bytes read; adds
 * the DRM files seen to *drm_files. */
size_t drm_walk_floor(const char *proc_root, size_t *drm_files);

#ifdef __cplusplus
}
#endif

#endif
