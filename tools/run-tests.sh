#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite twice:
# a normal build, and one with AddressSanitizer and UndefinedBehaviorSanitizer.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
jobs=$(nproc)
for variant in plain asan; do
    dir="$top/build-test-$variant"
    san=OFF
    [ "$variant" = asan ] && san=ON
    echo "=== $variant build"
    cmake -S "$top" -B "$dir" -DTARVIO_SANITIZE=$san -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $variant tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
done
echo "all tests passed"
