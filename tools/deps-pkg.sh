#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what building and checking the Debian packages needs, on top of
# tools/deps.sh, skipping what is already present. Run as root.
set -e
"$(dirname "$0")/deps.sh" build-essential debhelper dpkg-dev fakeroot lintian man-db groff-base bash-completion
# systemd.pc, which names the directory of the units: systemd's own up to
# Debian 12, systemd-dev's from Debian 13 on.
pkg-config --exists systemd || exec "$(dirname "$0")/deps.sh" systemd-dev
