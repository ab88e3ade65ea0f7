#!/usr/bin/env bash
# What Debian packages hold, read from the .deb files:
#   describe-packages.sh DEB... >REPORT 3>FILES 4>DEPENDS
# REPORT: for each package its control fields, the .deb's size, every file
# with its size. FILES: each package's files, the multiarch triplet written
# <triplet>, the same for every architecture. DEPENDS: each package's
# Depends. docs/target-build.md shows both and make package checks them.
set -euo pipefail

for deb in "$@"; do
    package=$(dpkg-deb -f "$deb" Package)
    arch=$(dpkg-deb -f "$deb" Architecture)
    triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $3, $6 }')

    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
    dpkg-deb -f "$deb" Package Version Architecture Maintainer Installed-Size Depends Section Priority Source
    echo "Files (bytes, path):"
    echo "$files" | sed 's/^/  /'
    echo

    {
        echo "$package"
        echo "$files" | awk '{ print "  " $2 }' | sed "s|/$triplet/|/<triplet>/|"
    } >&3
    echo "$package: $(dpkg-deb -f "$deb" Depends)" >&4
done
