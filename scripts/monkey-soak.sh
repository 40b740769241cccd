#!/usr/bin/env bash
# A monkey soak of the real editor in demo mode, under an Xvfb of its own:
#   monkey-soak.sh EDITOR [SECONDS [SEED]] [more options of monkey-soak.py]
# EDITOR is a karvell-mk2-editor binary (an AddressSanitizer build from
# build/asan, or the Release build from build/release, where memory growth is
# judged too). Without a seed one is drawn and printed; the same seed replays
# the same actions. Fails on a crash, a sanitizer report or a hang.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 EDITOR [SECONDS [SEED]] [options]" >&2; exit 2; }
editor=$1; shift
options=()
if [[ $# -ge 1 && $1 =~ ^[0-9.]+$ ]]; then options+=(--seconds "$1"); shift; fi
if [[ $# -ge 1 && $1 =~ ^[0-9]+$ ]]; then options+=(--seed "$1"); shift; fi
start=$(date +%s)
status=0
python3 "$here/monkey-soak.py" "$editor" "${options[@]}" "$@" || status=$?
echo "monkey soak took $(( $(date +%s) - start )) s"
exit "$status"
