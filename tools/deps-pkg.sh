#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what building and checking the Debian packages needs, on top of
# tools/deps.sh, skipping what is already present. Run as root.
set -e
exec "$(dirname "$0")/deps.sh" build-essential debhelper dpkg-dev fakeroot lintian man-db groff-base bash-completion
