#!/usr/bin/env bash
# Configures and builds one build folder: build.sh <folder> [cmake options...]
# A folder that exists is reused, so a second run only rebuilds what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/$1"; shift
export CCACHE_BASEDIR="$root" # lets clones in other folders share the cache
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
