// SPDX-License-Identifier: MIT
// The driver collectors' part of the run value as it crosses from the
// child process to the tool: written as versioned JSON of the facts (not
// of any output), and read back against their types. The child runs
// drivers the user's environment chooses, and such a driver can write into
// the pipe too, so a reply is input like any other: a member of the wrong
// type, a number out of range, a name no table knows or a device the tool
// did not scan refuses the whole reply.
#ifndef TARVIO_CHILD_FACTS_H
#define TARVIO_CHILD_FACTS_H

#include <string>
#include <vector>

#include "value/run_value.h"

// The format's version; a reply of another is refused.
extern const int driver_part_format;

std::string driver_part_encode(const DriverPart &part);

// Reads a reply into *part. devices: every display controller the tool
// scanned, which is all a reply may place a record on. False, with the
// reason in *refused, for a reply that is not one.
bool driver_part_decode(const std::string &text, const std::vector<PciDeviceRecord> &devices,
                        DriverPart *part, std::string *refused);

#endif
