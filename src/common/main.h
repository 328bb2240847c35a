#ifndef TARVIO_MAIN_H
#define TARVIO_MAIN_H

void us_age(const char *progname);
void sysfs_MediaDevice_print();

#endif
