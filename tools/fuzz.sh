#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, in their own build directory) and runs
# each of them for SECONDS seconds:
#   tools/fuzz.sh SECONDS [NAME...]     e.g. tools/fuzz.sh 600 infodb va_args
# NAME is a target without its fuzz_ prefix (default: all). The build
# directory is build-fuzz, or FUZZ_BUILD_DIR. Inputs found stay in
# BUILD/fuzz/work/NAME/corpus and carry over to the next run; a crash stops
# the run with the input kept beside it.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: tools/fuzz.sh SECONDS [NAME...]}
shift
dir=${FUZZ_BUILD_DIR:-$top/build-fuzz}
names=${*:-infodb csv_record sysfs_device sysfs_resource pci_address va_args}
cmake -S "$top" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVIO_FUZZ=ON -DTARVIO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target tarvio_fuzz -j"$(nproc)"
for n in $names; do
    "$top/tools/fuzz-one.sh" "$dir/fuzz/fuzz_$n" "$top/fuzz/corpus/$n" "$dir/fuzz/work/$n" "$seconds"
done
