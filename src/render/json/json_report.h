// SPDX-License-Identifier: MIT
// The members of the machine-readable document (--json): the run value's
// facts as data. Each renderer reads a value and gathers nothing.
#ifndef TARVIO_JSON_REPORT_H
#define TARVIO_JSON_REPORT_H

#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lspci/sysfs_pcidev.h"
#include "util/hex.h"

// Members keep the order they are added in, as the text reports do.
using Json = nlohmann::ordered_json;

// A failure as data: what failed, its code when it has one, and the
// message of the library or system that failed.
Json json_error(const std::string &what, const Json &code, const std::string &message);

// The document's text: one line, invalid UTF-8 from drivers or files
// replaced rather than refused.
std::string json_text(const Json &doc);


Json json_tool(const std::string &version);
// The device table: one object per display controller.
Json json_devices(const std::vector<PciDeviceRecord> &records);
// The support database (-l) and a query of it (-q TEXT).
struct DbListing;
struct DbQuery;
Json json_database(const DbListing &listing);
Json json_query(const std::string &text, const DbQuery &query);
// The decode or encode capabilities of every display controller, from the
// library's per-device interface (tarvio.h): the members decoders and
// encoders. An encoder's record is a decoder's with its entry point and its
// rate-control modes by name (an array, in TARVIO_RC_* bit order).
struct CapabilityFacts;
Json json_capabilities(const CapabilityFacts &facts);
// The library self-test (-d).
struct SelfTestFacts;
Json json_selftest(const SelfTestFacts &facts);
// The VDPAU report (-u).
struct VdpauFacts;
Json json_vdpau(const VdpauFacts &facts);
// The VA-API report (-a).
struct VaReportFacts;
Json json_vaapi(const VaReportFacts &facts);
struct Diagnosis;
// The diagnosis (--diagnose).
Json json_diagnosis(const Diagnosis &d);
// The whole document of a run.
struct RunValue;
Json json_document(const RunValue &run);

#endif
