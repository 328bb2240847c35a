// SPDX-License-Identifier: MIT
// The renderers of a run value: functions of the value alone, which gather
// nothing.
#ifndef TARVIO_RUN_RENDER_H
#define TARVIO_RUN_RENDER_H

#include <stdio.h>

#include <string>

#include "render/json/json_report.h"
#include "value/run_value.h"

// The document of --json.
Json json_document(const RunValue &run);
// The metrics of --prometheus (text exposition).
std::string metrics_document(const RunValue &run);
// What the reports of a --json or --prometheus run say on standard error,
// as their text runs do there: a failed VA-API call, the self-test's
// descriptor lines, the status monitors' messages.
void render_stderr(const RunValue &run, FILE *err);

#endif
