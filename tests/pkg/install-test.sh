#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the built Debian packages with dpkg in a throwaway root and uses
# them: the runtime packages alone (the tool, the database, the self-test of
# the library), then the -dev package (a client built with pkg-config), then
# removal. /usr, /etc and /var get a writable layer over the real ones in a
# private mount namespace, so the machine itself is left as it was. What a
# source install (cmake --install) put there is removed from that root
# first, so that only what dpkg installs is tested.
#
#   tests/pkg/install-test.sh DEBDIR [BUILDDIR]
#
# With BUILDDIR, the throwaway root first gets a source install of that build
# (cmake --install, as tools/run-tool.sh does), and the test must find and
# remove it without the help of the build's install manifest: the test of
# the removal.
#
# Needs root (mount namespace, dpkg). Exit status 0 when every check passed.
set -u
usage="usage: install-test.sh DEBDIR [BUILDDIR]"
debdir=$(cd "${1:?$usage}" && pwd)
build=
[ $# -lt 2 ] || build=$(cd "$2" && pwd) || exit 1

if [ -z "${TARVIO_INSTALL_TEST_INNER:-}" ]; then
    exec unshare -m env TARVIO_INSTALL_TEST_INNER=1 "$0" "$debdir" ${build:+"$build"}
fi

passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok   $what"
    else
        failed=$((failed + 1))
        echo "FAIL $what"
    fi
}
has() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

mount --make-rprivate / || exit 1
scratch=$(mktemp -d /tmp/tarvio-install.XXXXXX) || exit 1
mount -t tmpfs tmpfs "$scratch" || exit 1
for d in usr etc var; do
    mkdir -p "$scratch/$d/up" "$scratch/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$scratch/$d/up,workdir=$scratch/$d/work" "/$d" ||
        exit 1
done

# One Zhaoxin board: the library answers it with fixed limits, without a
# display server.
dev="$scratch/pci/0000:01:00.0"
mkdir -p "$dev"
printf '0x1d17\n' >"$dev/vendor"
printf '0x3a03\n' >"$dev/device"
printf '0x030000\n' >"$dev/class"
printf '0x00\n' >"$dev/revision"
printf '0x0000\n' >"$dev/subsystem_vendor"
printf '0x0000\n' >"$dev/subsystem_device"
{ printf '\x17\x1d\x03\x3a\0\0\0\0\0\0\x00\x03'; head -c 244 /dev/zero; } >"$dev/config"
ln -s ../../../bus/pci/drivers/zx "$dev/driver"
mount --bind "$scratch/pci" /sys/bus/pci/devices || exit 1

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
deb() { ls "$debdir/$1"_*_"$arch".deb 2>/dev/null | head -n 1; }
tool_deb=$(deb vestra-tarvio) lib_deb=$(deb libtarvio0) dev_deb=$(deb libtarvio-dev)
for f in "$tool_deb" "$lib_deb" "$dev_deb"; do
    [ -n "$f" ] || { echo "FAIL missing package in $debdir"; exit 1; }
done
run() { env -i PATH=/usr/bin:/bin HOME=/root MANWIDTH=80 LC_ALL=C.UTF-8 "$@"; }

if [ -n "$build" ]; then
    echo "--- a source install of $build"
    cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1
    check "cmake --install puts the build under /usr" [ $? -eq 0 -a -e /usr/bin/vestra-tarvio \
        -a -e "$(sed -n 's/^TARVIO_LIBDIR:PATH=//p' "$build/CMakeCache.txt")/libtarvio.so" ]
    : >"$scratch/empty"
    mount --bind "$scratch/empty" "$build/install_manifest.txt" || exit 1
fi

echo "--- a root with only what dpkg installed"
# Packages of this project that the machine has installed go first.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' vestra-tarvio libtarvio0 libtarvio-dev \
    2>/dev/null | awk '$1 ~ /^.i/ { print $2 }')
if [ -n "$installed" ]; then
    out=$(dpkg --purge $installed 2>&1)
    check "dpkg removes the machine's own installed$(printf ' %s' $installed)" [ $? -eq 0 ]
fi
# What a source install may have put under /usr and /etc: the files the
# packages ship, their manual pages also uncompressed, anything in the
# directories they ship that no other package owns (such as the CMake
# package directory), any version of the library, and what the install
# manifests of this tree's build directories list. Those that no package
# owns are removed from the throwaway root.
top=$(cd "$(dirname "$0")/../.." && pwd)
owned_of() { dpkg -S "$@" 2>/dev/null | sed -n 's/^.*: \(\/.*\)$/\1/p'; }
shipped=$(for f in "$tool_deb" "$lib_deb" "$dev_deb"; do
    dpkg-deb --fsys-tarfile "$f" | tar -t | sed 's|^\./|/|; s|\(.\)/$|\1|'
done | grep -E '^/(usr|etc)/' | sort -u)
dirs=$(for p in $shipped; do [ -d "$p" ] && [ ! -L "$p" ] && echo "$p"; done)
own_dirs=$(owned_of $dirs)
candidates=$(
    for p in $shipped; do [ -d "$p" ] || echo "$p"; done | sed 'p; s/\.gz$//'
    for d in $dirs; do
        grep -qxF -- "$d" <<<"$own_dirs" || find "$d" ! -type d
    done
    ls -d "$libdir"/libtarvio.so* 2>/dev/null
    cat "$top"/build*/install_manifest.txt 2>/dev/null
)
candidates=$(grep -E '^/(usr|etc)/' <<<"$candidates" | sort -u |
    while read -r p; do { [ -e "$p" ] || [ -L "$p" ]; } && echo "$p"; done)
owned=$(owned_of $candidates)
unowned() { for p in $candidates; do
    { [ -e "$p" ] || [ -L "$p" ]; } && ! grep -qxF -- "$p" <<<"$owned" && echo "$p"; done; }
hidden=0
for p in $(unowned); do
    rm -f "$p" && hidden=$((hidden + 1))
    # Directories left empty go too, unless a package owns them.
    d=$(dirname "$p")
    while [ -z "$(ls -A "$d")" ] && ! dpkg -S "$d" >/dev/null 2>&1 && rmdir "$d"; do
        d=$(dirname "$d")
    done
done
echo "removed $hidden files of a source install from the throwaway root"
check "no file of a source install is left" [ -z "$(unowned)" ]

echo "--- runtime packages alone"
out=$(dpkg -i "$tool_deb" "$lib_deb" 2>&1)
check "dpkg installs vestra-tarvio and libtarvio0" [ $? -eq 0 ]
check "libtarvio-dev is not installed" [ ! -e "$libdir/libtarvio.so" ]
check "the library's SONAME file is installed" [ -f "$libdir/libtarvio.so.0" ]

# Every library the tool names by SONAME, linked or opened at run time, must
# come from a package that the tool's package or the library's package names
# as a dependency.
deps=$(dpkg-query -W -f='${Depends},${Pre-Depends},' vestra-tarvio libtarvio0 |
    tr ',|' '\n\n' | sed 's/^ *//; s/[ :(].*//')
# The diagnosis only looks for the CUDA libraries on behalf of the NVIDIA
# VA-API driver, whose packages need them; the tool itself does not.
looked_for_only='^(libcuda\.so\.1|libnvcuvid\.so\.1)$'
for so in $(strings -a /usr/bin/vestra-tarvio | grep -E '^lib[A-Za-z0-9_+.-]+\.so\.[0-9]+$' |
    grep -vE "$looked_for_only" | sort -u); do
    owner=$(dpkg -S "*/$multiarch/$so" 2>/dev/null | head -n 1 | cut -d: -f1)
    check "$so, named by the tool, is a dependency (${owner:-no package})" \
        grep -qxF "${owner:-none}" <<<"$deps"
done

out=$(cd / && run vestra-tarvio -d 2>"$scratch/err")
err=$(cat "$scratch/err")
check "-d loads the library by path" has "$out" "path:$libdir/libtarvio.so.0"
check "-d asks the library three questions" [ "$(grep -c 'Zhaoxin GPU  support forever' <<<"$out")" -eq 3 ]
check "-d prints the library's answers" has "$out" "--3-test: 7447, "
check "-d times the load and the questions" has "$out" "--2-test: 7447, Used   Time:"
check "-d does not report a failed load" lacks "$out" ")fail"
check "-d leaves no descriptor open" has "$err" "ok match in the number of open file descriptors!"

out=$(cd / && run vestra-tarvio -q 10de:1c82 2>&1)
check "the shipped database answers a query" grep -q '^10de:1c82 ' <<<"$out"
out=$(cd / && run vestra-tarvio -v)
check "-v prints the version" [ "$out" = "vestra-tarvio-version 0.1.1" ]

out=$(run man -w vestra-tarvio)
check "man finds vestra-tarvio(1)" [ "$out" = /usr/share/man/man1/vestra-tarvio.1.gz ]
out=$(run man --warnings vestra-tarvio 2>&1 >/dev/null)
check "vestra-tarvio(1) renders without warnings" [ -z "$out" ]
check "bash completion is where bash-completion looks" \
    [ -f /usr/share/bash-completion/completions/vestra-tarvio ]

# The metrics service: installed, not enabled; its account and its file made
# on installation, node_exporter's directory left alone until the service
# runs; the tool writes the file as that account.
metrics=/var/lib/vestra-tarvio/vestra-tarvio.prom
link=/var/lib/prometheus/node-exporter/vestra-tarvio.prom
# The units are where the release's systemd looks for those of packages,
# by that name in the package (not through the /lib alias of /usr/lib).
units=$(pkg-config --variable=systemdsystemunitdir systemd)
check "the metrics service and timer are installed in ${units:-(systemd.pc names no directory)}" \
    [ -n "$units" -a -f "$units/vestra-tarvio-prometheus.service" -a -f "$units/vestra-tarvio-prometheus.timer" \
    -a "$(dpkg -L vestra-tarvio | grep -c "^$units/vestra-tarvio-prometheus\.\(service\|timer\)\$")" -eq 2 ]
check "the metrics timer is not enabled" \
    [ ! -e /etc/systemd/system/timers.target.wants/vestra-tarvio-prometheus.timer ]
check "the metrics account exists" [ -n "$(getent passwd _vestra-tarvio)" ]
check "the metrics file is the account's" [ "$(stat -c %U "$metrics")" = _vestra-tarvio ]
check "node_exporter's directory is left alone" [ ! -e "$link" ]
out=$(cd / && run setpriv --reuid=_vestra-tarvio --regid=_vestra-tarvio --clear-groups \
    vestra-tarvio --prometheus="$metrics" 2>&1)
check "the account writes the metrics file" grep -q '^vestra_tarvio_device_info{pci_address="0000:01:00.0"' "$metrics"
# The link the service's first run makes, which removal takes away again.
mkdir -p "$(dirname "$link")" && ln -sfn "$metrics" "$link"

echo "--- with libtarvio-dev"
out=$(dpkg -i "$dev_deb" 2>&1)
check "dpkg installs libtarvio-dev" [ $? -eq 0 ]
out=$(run man --warnings 3 libtarvio 2>&1 >/dev/null)
check "libtarvio(3) renders without warnings" [ -z "$out" ]
example=/usr/share/doc/libtarvio-dev/examples/tarvio-query.c
check "the example is installed" [ -f "$example" ]
out=$(run sh -c "cc -std=c11 -pedantic -Wall -Wextra -Werror -o $scratch/tarvio-query $example \$(pkg-config --cflags --libs libtarvio)" 2>&1)
check "the example builds with pkg-config" [ $? -eq 0 ]
out=$(cd / && run "$scratch/tarvio-query" H264 2>&1)
check "the example runs against the installed library" \
    has "$out" "tarvio-query: H264: fixed limits 4096x4096 (answer 7447)"
out=$(run cmake -S "$top/tests/install/cmake-client" -B "$scratch/cmake-client" -DEXAMPLE="$example" \
    -DCMAKE_C_FLAGS="-std=c11 -pedantic -Wall -Wextra -Werror" 2>&1 &&
    run cmake --build "$scratch/cmake-client" 2>&1)
check "the example builds with CMake's find_package(libtarvio)" [ $? -eq 0 ]
out=$(cd / && run "$scratch/cmake-client/tarvio-query" HEVC 2>&1)
check "the CMake-built example runs against the installed library" \
    has "$out" "tarvio-query: HEVC: fixed limits 4096x4096 (answer 7447)"
out=$(cd / && run vestra-tarvio -d 2>&1)
check "-d still loads the SONAME file with -dev installed" has "$out" "path:$libdir/libtarvio.so.0"

echo "--- removal"
out=$(dpkg -r libtarvio-dev vestra-tarvio libtarvio0 2>&1)
check "dpkg removes the packages" [ $? -eq 0 ]
check "nothing is left behind" [ ! -e /usr/bin/vestra-tarvio -a ! -e "$libdir/libtarvio.so.0" \
    -a ! -e /usr/include/libtarvio_decoder.h -a ! -e /usr/share/vestra-tarvio ]
check "removal takes the link out of node_exporter's directory" [ ! -L "$link" ]

if [ "$failed" -eq 0 ]; then
    echo "install test: all $passed checks passed"
else
    echo "install test: $failed of $((passed + failed)) checks failed"
    exit 1
fi
