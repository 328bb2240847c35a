// SPDX-License-Identifier: MIT
#include "render/run_render.h"

// Reduces one finished run to a completeness flag, an exit status, messages on standard error and
// the JSON document. Each function takes the run as const and tests every optional part before
// reading it. When driver_failure is set, the exit status and the document take the failure in
// place of the driver reports, while status is still looked at either way.
bool RunValue::complete() const
{
    return !driver_failure && !(drivers.decoders && drivers.decoders->code != 0) &&
           !(status && status->unreachable);
}

// The first cause found wins, as later tests run only while s is 0. With no VA-API display (1) and
// a diagnosed problem (2), the result is 1.
int RunValue::exit_status() const
{
    int s = 0;
    if (driver_failure) {
        s = driver_status;
    } else {
        if (drivers.vaapi && drivers.vaapi->outcome.stop == VaStop::no_display)
            s = 1;
        if (s == 0 && drivers.diagnosis && drivers.diagnosis->any_problem())
            s = 2;
    }
    if (s == 0 && status && status->unreachable)
        s = 1;
    return s;
}

void render_stderr(const RunValue &run, FILE *err)
{
    if (run.drivers.vaapi)
        va_say_failed_call(run.drivers.vaapi->outcome);
    if (run.drivers.selftest)
        selftest_print(*run.drivers.selftest, nullptr, err);
    if (run.status)
        status_write_diagnostics(*run.status);
}

Json json_document(const RunValue &run)
{
    Json doc;
    doc["tool"] = json_tool(run.version);
    doc["devices"] = json_devices(run.devices);
    const DriverPart &d = run.drivers;
    if (run.driver_failure) {
        const RunFailure &f = *run.driver_failure;
        // One error object is shared by every report that was asked for, so a reader finds it
        // under the key where the result would have been. Its code is JSON null when the failure
        // carries none.
        const Json failure{
            {"error", json_error(f.what, f.code ? Json(*f.code) : Json(nullptr), f.message)}};
        const std::pair<const char *, bool> asked[] = {
            {"decoders", true},          {"encoders", true},
            {"vdpau", run.want_vdpau},   {"vaapi", run.want_vaapi},
            {"selftest", run.want_selftest}, {"diagnosis", run.want_diagnosis}};
        for (const auto &a : asked)
            if (a.second)
                doc[a.first] = failure;
    } else {
        // A part that was not gathered leaves its key out of the document rather than null.
        if (d.decoders)
            doc["decoders"] = json_capabilities(*d.decoders);
        if (d.encoders)
            doc["encoders"] = json_capabilities(*d.encoders);
        if (d.vdpau)
            doc["vdpau"] = json_vdpau(*d.vdpau);
        if (d.vaapi)
            doc["vaapi"] = json_vaapi(*d.vaapi);
        if (d.selftest)
            doc["selftest"] = json_selftest(*d.selftest);
        if (d.diagnosis)
            doc["diagnosis"] = json_diagnosis(*d.diagnosis);
    }
    if (run.status)
        doc["status"] = json_status(*run.status);
    if (run.database)
        doc["database"] = json_database(*run.database);
    if (run.query)
        doc["query"] = json_query(run.query_text.value_or(""), *run.query);
    return doc;
}
