#!/usr/bin/env bash
# Builds Arklet with the sanitizers and runs every test in a throw-away home, on a private D-Bus
# session with its own unlocked keyring, so no test touches the user's own data or secrets.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

scripts/install-deps.sh

# Every tracked C++ file must already be formatted per .clang-format; fail before building if not.
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror

build=${ARKLET_TEST_BUILD_DIR:-$root/build/test}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARKLET_SANITIZE=ON -DARKLET_BUILD_TESTS=ON >/dev/null
cmake --build "$build"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/arklet-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,config,data,cache,runtime,tmp}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

jobs=${ARKLET_TEST_JOBS:-$(nproc)}
dbus-run-session -- bash -c '
    set -e
    # The keyring daemon prints its environment; the secrets component registers on this bus.
    printf "arklet-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    cd "$1"
    ctest --output-on-failure --no-tests=error -j "$2" "${@:3}"
' bash "$build" "$jobs" "$@"
