#!/usr/bin/env bash
# The Debian packages of one build tree, checked by lintian, and what they
# hold written beside them (make package runs this for build/ and build-arm/):
#   make-packages.sh BUILD_DIR
# BUILD_DIR/packages.txt          every package's control fields, sizes and files
# BUILD_DIR/package-files.txt     the files of each, as docs/target-build.md shows them
# BUILD_DIR/package-depends.txt   the Depends of each, as docs/target-build.md shows them
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)

# Stale packages of an older version would be checked and reported too.
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

# The plugin's package first: by name, the part before the first '_'.
mapfile -t debs < <(cd "$build" && ls -- *.deb | sort -t_ -k1,1 | sed "s|^|$build/|")
# Fails on any error or warning; overrides ship inside the packages.
echo "lintian: ${debs[*]}"
lintian --fail-on error,warning --display-level '>=warning' "${debs[@]}"

"$here/describe-packages.sh" "${debs[@]}" >"$build/packages.txt" \
    3>"$build/package-files.txt" 4>"$build/package-depends.txt"
# The control fields on the terminal, the file lists in the file.
grep -v '^  ' "$build/packages.txt"
echo "(every file with its size: $build/packages.txt)"
