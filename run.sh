#!/usr/bin/env bash
# Builds a Release Arklet, registers its desktop entry for this user and starts it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKLET_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"

app="$build/Arklet/bin/arklet"
if [ ! -x "$app" ]; then
    echo "The Arklet executable was not built." >&2
    exit 1
fi

# The user's copy of this build's desktop entry, so the desktop hands the Dropbox sign-in's redirect to it.
# Safe to repeat: the entry is only rewritten when it changed.
entry_dir="$build/packaging/local"
desktop_file=$(sed -n 's/^desktop_file=//p' "$entry_dir/register.env")
scheme_handler=$(sed -n 's/^scheme_handler=//p' "$entry_dir/register.env")
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
if ! cmp -s "$entry_dir/$desktop_file" "$applications/$desktop_file"; then
    cp "$entry_dir/$desktop_file" "$applications/$desktop_file"
    if command -v update-desktop-database >/dev/null; then
        update-desktop-database "$applications" >/dev/null 2>&1 || true
    fi
fi
if [ -n "$scheme_handler" ] && command -v xdg-mime >/dev/null; then
    xdg-mime default "$desktop_file" "$scheme_handler" >/dev/null 2>&1 || true
fi

exec "$app" "$@"
