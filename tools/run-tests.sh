#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs the whole test suite twice:
# a normal build (which also checks the library's interface against its
# baseline), and one with AddressSanitizer and UndefinedBehaviorSanitizer;
# then runs each fuzz target for a few seconds (tools/fuzz.sh for longer);
# builds, checks and installs the Debian packages (tools/build-pkg.sh), also
# over a source install; builds and tests the 32-bit x86 target
# (tools/build-i386.sh); and last builds the project, runs its plain suite
# and builds and tests the packages in a Debian 13 root (tools/debian13.sh
# makes it on the first run and keeps it in build-debian13/). Each stage
# prints what it took.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
jobs=$(nproc)
begin=$(date +%s)
# The Debian 13 root and its dependencies come mostly from the network and
# the disk: they are made beside the first stages, and waited for at the end.
mkdir -p "$top/build-debian13"
"$top/tools/debian13.sh" tools/deps-pkg.sh >"$top/build-debian13/prepare.log" 2>&1 &
prepare=$!
stage_start=$begin
took() { # took STAGE
    now=$(date +%s)
    echo "=== $1 took $((now - stage_start)) s"
    stage_start=$now
}
for variant in plain asan; do
    dir="$top/build-test-$variant"
    san=OFF
    [ "$variant" = asan ] && san=ON
    echo "=== $variant build"
    cmake -S "$top" -B "$dir" -DTARVIO_SANITIZE=$san -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $variant tests"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
    took "$variant build and tests"
done
# The fuzz targets (clang, a build of their own), each for a few seconds.
dir="$top/build-test-fuzz"
echo "=== fuzz build"
cmake -S "$top" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVIO_FUZZ=ON -DTARVIO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target tarvio_fuzz -j"$jobs"
echo "=== fuzz targets"
(cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
took "fuzz"
# The Debian packages: built from a copy of the tree, checked with lintian,
# installed with dpkg and used in a throwaway root; then the same over a
# source install of the plain build (a few minutes).
echo "=== packages"
"$top/tools/build-pkg.sh" "$top/build-test-deb"
echo "=== packages over a source install"
"$top/tests/pkg/install-test.sh" "$top/build-test-deb" "$top/build-test-plain"
took "packages"
# The 32-bit x86 target: cross build, its unit and end-to-end tests.
echo "=== i386"
# TARVIO_I386_EMULATED=1 runs the i386 programs through qemu-user even where
# the kernel runs them natively, to measure the run as on such a machine.
"$top/tools/build-i386.sh" ${TARVIO_I386_EMULATED:+--emulated} "$top/build-test-i386"
took "i386"
# Debian 13: its own dependencies, installed by the same scripts, its
# compiler and libraries; the plain build and suite, and the packages built,
# checked with lintian and tested installed.
echo "=== Debian 13"
if ! wait $prepare; then
    tail -n 40 "$top/build-debian13/prepare.log"
    echo "the Debian 13 root could not be made; full log in build-debian13/prepare.log" >&2
    exit 1
fi
"$top/tools/debian13.sh" /bin/sh -ec '
    dir=build-test-debian13
    cmake -S . -B $dir -DTARVIO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build $dir -j"$(nproc)"
    (cd $dir && ctest --output-on-failure -j"$(nproc)" --timeout 600)
    echo "=== Debian 13 packages"
    tools/build-pkg.sh build-test-debian13-deb'
took "Debian 13"
echo "=== all tests passed in $(($(date +%s) - begin)) s"
