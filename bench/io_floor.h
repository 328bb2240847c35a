// SPDX-License-Identifier: MIT
// The I/O a warm decoder query cannot do without, done plainly: the floor
// the query is measured against.
#pragma once

#include <stddef.h>

namespace tarvio_bench {

// Reads a whole small file into buf (terminated); the bytes read.
size_t read_file(const char *path, char *buf, size_t size);

// Lists the PCI directory, reads each device's class to know the display
// controllers, and reads their other five identity files and their driver
// links. Adds the bytes read to *bytes; returns the number of display
// controllers.
int floor_sysfs(const char *dir, size_t *bytes);

// Reads the database file line by line to its end.
void floor_database(const char *path, size_t *bytes);

} // namespace tarvio_bench
