#!/bin/sh
# SPDX-License-Identifier: MIT
# The pipeline's two rules, checked in the source: the collectors' rooms
# print nothing (what they find goes into the run value), and the renderers
# call no collector (they read the value alone).
#   check-pipeline.sh SRC_DIR
set -u
src=${1:?usage: check-pipeline.sh SRC_DIR}
status=0
output_calls='\b(printf|fprintf|vprintf|vfprintf|dprintf|puts|fputs|putchar|fputc|fwrite|perror|psignal)[[:space:]]*\(|std::(cout|cerr|clog)'
collector_calls='\b(decoders_collect|encoders_collect|collect_drivers|status_collect|vdpauinfo_collect|va_collect_report|selftest_run|gpulib_listing|gpulib_query|gpulib_lookup|diagnose|gather_diagnose_input|drm_read|drm_usage|nvml_collect|radeon_collect|amdgpu_sysfs|i915_start|i915_end|jm_status_read|scan_machine|pci_scan|tarvio_decoders|tarvio_encoders)[[:space:]]*\('
# Comments are left out: they may name what they do not do.
strip_comments() {
    sed -e 's://.*$::' "$1"
}
for f in $(find "$src/collect" "$src/scan" "$src/value" "$src/diagnose" -name '*.cpp' -o -name '*.h' | sort) \
         "$src/child/child_facts.cpp"; do
    # The diagnosis's text report is a renderer.
    case $f in */diagnose/text.cpp) continue ;; esac
    if strip_comments "$f" | grep -nE "$output_calls" >/tmp/check-pipeline.$$ 2>/dev/null; then
        sed "s|^|$f: prints: |" /tmp/check-pipeline.$$
        status=1
    fi
done
for f in $(find "$src/render" -name '*.cpp' -o -name '*.h' | sort); do
    if strip_comments "$f" | grep -nE "$collector_calls" >/tmp/check-pipeline.$$ 2>/dev/null; then
        sed "s|^|$f: collects: |" /tmp/check-pipeline.$$
        status=1
    fi
done
rm -f /tmp/check-pipeline.$$
[ $status = 0 ] && echo "collectors print nothing; renderers collect nothing"
exit $status
