#!/usr/bin/env bash
# Starts a fake GitHub (device flow, REST API, git over HTTP) and a fake Dropbox (OAuth, uploads,
# downloads) on 127.0.0.1, and Arklet pointed at them, in a throw-away home with a keyring of its own,
# so every window can be tried without real accounts. Everything is removed when Arklet quits.
#
#   scripts/try-with-fakes.sh              build what is needed (build/try), then start
#   scripts/try-with-fakes.sh --no-build   start what build/try already holds
#
# GitHub sign-in approves every code after a second; Dropbox sign-in's page approves at once, and the
# "browser" (a small script) hands its redirect straight back to Arklet. Other pages are only printed.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
    cd "$(dirname "$0")/.."
    build=${ARKLET_TRY_BUILD_DIR:-$PWD/build/try}
    if [ "${1:-}" != "--no-build" ]; then
        scripts/install-deps.sh
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DARKLET_SANITIZE=OFF -DARKLET_BUILD_TESTS=ON \
            >/dev/null
        cmake --build "$build" --target arklet fakegithubserver fakedropboxserver
    fi
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/arklet-try.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch"/{home,config,data,cache,runtime,tmp,Arklet/bin}
    chmod 700 "$scratch/runtime"
    export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
    export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
    # A session bus of its own, so the tokens go into a throw-away keyring, never the user's.
    dbus-run-session -- bash "$0" --inside "$build" "$scratch"
    exit
fi

build=$2
scratch=$3
printf "arklet-try" | gnome-keyring-daemon --unlock --components=secrets >/dev/null

pids=()
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

# Each fake prints "Key=value" lines for Info.json once it listens.
"$build/tests/bin/fakegithubserver" >"$scratch/github.env" &
pids+=($!)
"$build/tests/bin/fakedropboxserver" --app-key test-app-key --token test-access-token >"$scratch/dropbox.env" &
pids+=($!)
for file in github.env dropbox.env; do
    for _ in $(seq 300); do
        [ "$(wc -l <"$scratch/$file")" -ge 3 ] && break
        sleep 0.1
    done
    if [ "$(wc -l <"$scratch/$file")" -lt 3 ]; then
        echo "A fake server did not start ($file)." >&2
        exit 1
    fi
done
value() { sed -n "s/^$1=//p" "$scratch"/github.env "$scratch"/dropbox.env; }

# A bundle of its own: a copy of the executable (it finds Info.json beside its bin folder) and the fakes' hosts.
bundle="$scratch/Arklet"
cp "$build/Arklet/bin/arklet" "$bundle/bin/arklet"
jq -n --arg githubWeb "$(value GitHubWebHost)" --arg githubAPI "$(value GitHubAPIHost)" \
    --arg clientID "$(value GitHubClientID)" --arg dropboxAPI "$(value DropboxAPIHost)" \
    --arg dropboxContent "$(value DropboxContentHost)" --arg dropboxWeb "$(value DropboxWebHost)" '{
    BundleIdentifier: "org.arklet.Arklet.try", BundleName: "Arklet", BundleVersion: "0.0",
    GitHubClientID: $clientID, GitHubAppSlug: "arklet-try", DropboxAppKey: "test-app-key",
    GitHubWebHost: $githubWeb, GitHubAPIHost: $githubAPI, DropboxAPIHost: $dropboxAPI,
    DropboxContentHost: $dropboxContent, DropboxWebHost: $dropboxWeb, UpdateFeedURL: ""}' >"$bundle/Info.json"

# The "browser": the fake Dropbox page answers with its redirect, which goes to the running Arklet.
cat >"$scratch/browser.sh" <<BROWSER
#!/bin/sh
case "\$1" in
    "$(value DropboxWebHost)"*)
        # The Location header as sent: curl's own redirect address would rewrite the "2" host.
        redirect=\$(curl -s -o /dev/null -D - "\$1" | sed -n 's/^[Ll]ocation: *//p' | tr -d '\\r')
        [ -n "\$redirect" ] && exec "$bundle/bin/arklet" "\$redirect" ;;
esac
echo "Arklet opens: \$1" >&2
BROWSER
chmod +x "$scratch/browser.sh"
export BROWSER="$scratch/browser.sh" DEFAULT_BROWSER="$scratch/browser.sh"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

echo "Fake GitHub: $(value GitHubWebHost) (API $(value GitHubAPIHost)); fake Dropbox: $(value DropboxAPIHost)"
echo "Throw-away home: $scratch (removed when Arklet quits)"
"$bundle/bin/arklet" &
app=$!
pids+=("$app")
wait "$app"
