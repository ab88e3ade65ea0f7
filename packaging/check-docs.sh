#!/usr/bin/env bash
# Checks that a page shows what the build just made. A fenced block right
# after a line
#   <!-- make package: BUILD/package-contents.txt -->
# must hold exactly that file of the amd64 tree (BUILD) or the armhf tree
# (BUILD_ARM):
#   check-docs.sh PAGE BUILD_DIR BUILD_ARM_DIR
set -euo pipefail
page=$1 build=$2 build_arm=$3

checked=0 stale=0
while read -r line_number token; do
    case "$token" in
    BUILD/*) file=$build/${token#BUILD/} ;;
    BUILD_ARM/*) file=$build_arm/${token#BUILD_ARM/} ;;
    *) echo "$page:$line_number: unknown tree in \"$token\"" >&2; exit 1 ;;
    esac
    # The block: from the fence after the marker to the next fence.
    block=$(awk -v start="$line_number" '
        NR <= start { next }
        /^```/ { if (open) exit; open = 1; next }
        open { print }' "$page")
    if ! diff -u --label "$page (after line $line_number)" --label "$file" \
            <(printf '%s\n' "$block") "$file"; then
        echo "$page:$line_number: does not show $file as the build made it;" \
             "put that file's text in the block" >&2
        stale=1
    fi
    checked=$((checked + 1))
done < <(grep -n '^<!-- make package: [^ ]* -->$' "$page" |
         sed 's/^\([0-9]*\):<!-- make package: \([^ ]*\) -->$/\1 \2/')

[ "$checked" -gt 0 ] || { echo "$page: no block to check" >&2; exit 1; }
[ "$stale" -eq 0 ] || exit 1
echo "$page: the $checked generated blocks are current"
