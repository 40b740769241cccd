#!/usr/bin/env bash
# Sets everything up, builds the editor and starts it. Extra arguments go to
# the editor (for example --virtual-unit to try it without the hardware).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=Release
editor="$root/build/release/karvell-mk2-editor"
if [[ ! -x "$editor" ]]; then
    echo "The editor is not built yet: the device library and its tests are in build/release."
    exit 0
fi
exec "$editor" "$@"
