#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one libFuzzer target for a bounded time:
#   fuzz-one.sh TARGET SEED_DIR WORK_DIR SECONDS
# The seeds are read, new inputs go to WORK_DIR/corpus, and a crashing input
# is kept as WORK_DIR/crash-* (add it to the seeds and to a regression test).
# Prints one summary line: "fuzz NAME: RUNS runs in SECONDS s, CORPUS inputs".
set -u
target=$1 seeds=$2 work=$3 seconds=$4
name=$(basename "$target")
mkdir -p "$work/corpus"
log="$work/last-run.log"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1
rc=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
inputs=$(find "$work/corpus" -type f | wc -l)
if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz $name: FAILED (status $rc) after ${runs:-?} runs; input kept in $work/" >&2
    exit "$rc"
fi
echo "fuzz $name: ${runs:-?} runs in $seconds s, $inputs inputs in the working corpus"
