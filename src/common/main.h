// SPDX-License-Identifier: MIT
#ifndef TARVIO_MAIN_H
#define TARVIO_MAIN_H

void us_age(const char *progname);
void sysfs_MediaDevice_print();
// Status report of every display controller (-t).
void gpu_top();
// Opens, ahead of the status report, what its monitors need root for.
void gpu_top_acquire();

#endif
