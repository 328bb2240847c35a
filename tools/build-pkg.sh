#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages (vestra-tarvio, libtarvio0, libtarvio-dev) from
# a copy of this tree, checks them with lintian, and installs and runs them
# in a throwaway root (tests/pkg/install-test.sh). Run as root on Debian 12.
#
#   tools/build-pkg.sh [OUTDIR]      (default: build-deb at the top of the tree)
#
# The .deb files end up in OUTDIR.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-deb}
"$top/tools/deps-pkg.sh"

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
upstream=${version%-*}
rm -rf "$out"
src="$out/vestra-tarvio-$upstream"
mkdir -p "$src"
# The package is built from the sources alone, never from a build directory.
tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf -

start=$(date +%s)
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -b -us -uc) > "$out/build.log" 2>&1 || {
    tail -n 60 "$out/build.log"
    echo "dpkg-buildpackage failed; full log in $out/build.log" >&2
    exit 1
}
echo "=== packages built in $(($(date +%s) - start)) s"
ls -1 "$out"/*.deb

echo "=== lintian"
# Errors fail the build; warnings are shown (debian/*.lintian-overrides give
# the reasons for the ones we keep).
lintian --fail-on error --display-info --allow-root "$out"/*.changes

echo "=== install test"
"$top/tests/pkg/install-test.sh" "$out"
