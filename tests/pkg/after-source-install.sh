#!/bin/bash
# SPDX-License-Identifier: MIT
# The install test of the packages on a machine where the project was also
# installed from source: in a private mount namespace, /usr gets a writable
# layer, the build BUILDDIR is installed there with cmake --install (as
# tools/run-tool.sh does), and tests/pkg/install-test.sh then runs on top.
# The machine's own /usr is left as it was.
#
#   tests/pkg/after-source-install.sh BUILDDIR DEBDIR
set -u
build=$(cd "${1:?usage: after-source-install.sh BUILDDIR DEBDIR}" && pwd)
debdir=$(cd "${2:?usage: after-source-install.sh BUILDDIR DEBDIR}" && pwd)

if [ -z "${TARVIO_SOURCE_INSTALL_INNER:-}" ]; then
    exec unshare -m env TARVIO_SOURCE_INSTALL_INNER=1 "$0" "$build" "$debdir"
fi

mount --make-rprivate / || exit 1
scratch=$(mktemp -d /tmp/tarvio-source-install.XXXXXX) || exit 1
mount -t tmpfs tmpfs "$scratch" || exit 1
mkdir -p "$scratch/up" "$scratch/work"
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$scratch/up,workdir=$scratch/work" /usr || exit 1

cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log"
    echo "FAIL cmake --install $build"
    exit 1
}
# As if installed from a tree the install test does not know: it finds the
# files without the build's install manifest.
: >"$scratch/empty"
mount --bind "$scratch/empty" "$build/install_manifest.txt" || exit 1
libdir=$(sed -n 's/^TARVIO_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for f in /usr/bin/vestra-tarvio "$libdir/libtarvio.so" /usr/share/man/man1/vestra-tarvio.1; do
    [ -e "$f" ] || { echo "FAIL the source install did not put $f in place"; exit 1; }
done
echo "--- source install of $build in /usr"
"$(dirname "$0")/install-test.sh" "$debdir"
