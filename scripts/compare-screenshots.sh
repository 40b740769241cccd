#!/usr/bin/env bash
# Compares two folders of screenshots (scripts/screenshots.sh before and after
# a change) pixel for pixel, picture by picture:
#   scripts/compare-screenshots.sh BEFORE AFTER [DIFF FOLDER]
# For each picture in BEFORE it prints the number of pixels that differ and
# the largest difference of any one channel (0-255) and where they lie, and writes a picture of
# the differences into DIFF FOLDER (default AFTER/diff). A picture missing from
# AFTER, or of another size, is reported too. Exits 1 when anything differs.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BEFORE AFTER [DIFF FOLDER]"; exit 2; }
before=$1 after=$2 diffs=${3:-$2/diff}
mkdir -p "$diffs"
status=0
printf '%-28s %12s %8s  %s\n' picture "pixels off" "largest" "where (WxH+X+Y)"
for old in "$before"/*.png; do
    name=$(basename "$old")
    new=$after/$name
    if [[ ! -f $new ]]; then
        printf '%-28s %s\n' "$name" "missing after"; status=1; continue
    fi
    if [[ $(identify -format '%wx%h' "$old") != $(identify -format '%wx%h' "$new") ]]; then
        printf '%-28s %s\n' "$name" "size $(identify -format '%wx%h' "$old") -> $(identify -format '%wx%h' "$new")"
        status=1; continue
    fi
    # AE: pixels that differ at all; PAE: the largest difference of a channel.
    off=$(compare -metric AE "$old" "$new" "$diffs/$name" 2>&1 >/dev/null || true)
    largest=$(compare -metric PAE "$old" "$new" null: 2>&1 >/dev/null || true)
    # PAE prints "<value in 0-65535> (<fraction>)": report it on the 0-255 scale.
    fraction=$(sed -n 's/.*(\(.*\)).*/\1/p' <<<"$largest")
    level=$(awk -v f="${fraction:-0}" 'BEGIN { printf "%d", f * 255 + 0.5 }')
    where=
    if [[ $off != 0 ]]; then
        # The bounding box of the pixels that differ.
        where=$(convert "$old" "$new" -compose difference -composite -colorspace gray -threshold 0 -format '%@' info: 2>/dev/null || true)
    fi
    printf '%-28s %12s %8s  %s\n' "$name" "$off" "$level" "$where"
    [[ $off == 0 ]] || status=1
done
for new in "$after"/*.png; do
    [[ -f $before/$(basename "$new") ]] || { printf '%-28s %s\n' "$(basename "$new")" "new after"; status=1; }
done
exit $status
