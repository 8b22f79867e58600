#!/usr/bin/env bash
# Builds a Release Arklet and starts it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"

app="$build/Arklet/bin/arklet"
if [ ! -x "$app" ]; then
    echo "Arklet's libraries are built, but the application window is not built yet." >&2
    exit 1
fi
exec "$app" "$@"
