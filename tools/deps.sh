#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing need,
# and any further packages named as arguments, skipping the ones already
# present. Run as root.
set -e
pkgs="cmake make g++ pkg-config
libpciaccess-dev pci.ids libdrm-dev libva-dev libvdpau-dev libx11-dev libxcb1-dev libxau-dev libwayland-dev
libgtest-dev xvfb xauth weston util-linux
libvdpau-va-gl1
man-db bash-completion
clang libclang-rt-dev valgrind strace libseccomp-dev
abigail-tools
nlohmann-json3-dev python3-jsonschema ansible-core
prometheus prometheus-node-exporter systemd
$*"
missing=
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # The prometheus packages would start their daemons (the server on port
    # 9090, node_exporter on 9100); the tests start their own node_exporter
    # and need neither. A policy-rc.d that refuses every start keeps the
    # installs from starting services, where the machine has none already.
    policy=/usr/sbin/policy-rc.d
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        trap 'rm -f "$policy"' EXIT
    fi
    # --no-remove: never trade the machine's own -dev packages for others
    # (the i386 ones, say).
    apt-get install -y -qq --no-install-recommends --no-remove $missing
fi
