#!/usr/bin/env bash
# Measures Arklet's main road against the raw tools on this machine, in one run, and prints one table.
#
#   bench/run.sh [--quick] [--reps N]
#
# Builds Release binaries in build/bench, generates a repository (about 200 MB, mostly incompressible, several
# hundred commits, branches and tags), a small repository with 5,000 branches and a 600 MB file in a temporary
# folder, and runs each measurement N times (default 5; memory 3), reporting medians. Arklet runs as
# bench/arkletbench, one process per measurement; the fake Dropbox server runs as a process of its own, so only
# Arklet's process is measured. Raw floors are timed here around the same commands a user would type. --quick
# uses small sizes and one repetition: a smoke run. Everything generated is removed at the end.
set -euo pipefail

usage() { sed -n '2,12s/^# \{0,1\}//p' "$0"; }

quick=0
reps=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --quick) quick=1 ;;
    --reps) reps="${2:?--reps needs a number}"; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
    esac
    shift
done

if [[ $quick == 1 ]]; then
    repo_mb=20 commits=120 branches=4 tags=6 big_mb=60 reps=${reps:-1} memory_reps=1 need_mb=1500
else
    repo_mb=200 commits=400 branches=6 tags=12 big_mb=600 reps=${reps:-5} memory_reps=3 need_mb=9000
fi
many_branches=5000

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
note() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

for tool in git curl cmake ninja awk python3; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

tmp_parent="${TMPDIR:-/tmp}"
free_mb=$(df -Pm "$tmp_parent" | awk 'NR == 2 { print $4 }')
((free_mb >= need_mb)) || die "$tmp_parent has $free_mb MB free; this run needs about $need_mb MB"

work="$(mktemp -d "$tmp_parent/arklet-bench.XXXXXX")"
server_pid=""
source_server_pid=""
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
cleanup() {
    stop_server
    if [[ -n $source_server_pid ]]; then
        kill "$source_server_pid" 2>/dev/null || true
        wait "$source_server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build -----------------------------------------------------------------------------------------------------
note "building Release binaries in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKLET_SANITIZE=OFF \
    -DARKLET_BUILD_BENCH=ON -DARKLET_BUILD_TESTS=ON >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" --target arkletbench arkletsheetbench arkletdetailbench fakedropboxserver \
    arkletwindowbench arkletstartbench \
    >"$work/build.log" 2>&1 \
    || { tail -40 "$work/build.log" >&2; exit 1; }
bench="$build/bench/bin/arkletbench"
sheet_bench="$build/bench/bin/arkletsheetbench"
fake_server="$build/tests/bin/fakedropboxserver"

# Raw git runs with the same isolation from user and system configuration that Arklet gives its git.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0
export LANG=en_US.UTF-8
token="bench-$RANDOM$RANDOM$RANDOM"
export ARKLET_BENCH_TOKEN="$token"

# --- helpers ---------------------------------------------------------------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }
median() {
    printf '%s\n' "$@" | sort -g \
        | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }
value() { sed -n "s/^$1=//p" "$2"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
meets() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "yes" : "**no**") }'; }

start_server() {
    local dir="$work/server-$1"
    mkdir -p "$dir"
    TMPDIR="$dir" "$fake_server" --token "$token" >"$dir/out" 2>"$dir/err" &
    server_pid=$!
    for _ in $(seq 100); do
        [[ $(grep -c '^Dropbox' "$dir/out" || true) -ge 2 ]] && break
        sleep 0.1
    done
    api_host=$(value DropboxAPIHost "$dir/out")
    content_host=$(value DropboxContentHost "$dir/out")
    [[ -n $api_host && -n $content_host ]] || die "the fake Dropbox server did not start: $(cat "$dir/err")"
}

curl_upload() { # file remote-path
    curl -sS -f -o /dev/null -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/octet-stream" \
        -H "Dropbox-API-Arg: {\"path\":\"$2\",\"mode\":\"overwrite\"}" -H "Expect:" -T "$1" \
        "$content_host/2/files/upload"
}
curl_download() { # remote-path file
    curl -sS -f -o "$2" -X POST -H "Authorization: Bearer $token" -H "Dropbox-API-Arg: {\"path\":\"$1\"}" \
        "$content_host/2/files/download"
}

run_bench() { # output-file command options...
    local out="$1"
    shift
    "$bench" "$@" >"$out" 2>"$out.err" || die "arkletbench $1 failed: $(cat "$out.err")"
}

# --- data ------------------------------------------------------------------------------------------------------
note "generating a repository of about $repo_mb MB ($commits commits, $branches branches, $tags tags)"
source_repo="$work/source/bench/generated.git"
git init --quiet --bare --initial-branch=main "$source_repo"
"$bench" make-repo --size-mb "$repo_mb" --commits "$commits" --branches "$branches" --tags "$tags" \
    | git -C "$source_repo" -c pack.compression=1 fast-import --quiet
# Arklet clones only from its GitHub host over http(s), so the source is served by a static web server (git's
# "dumb" protocol), and the raw floor clones from the same address.
git --git-dir="$source_repo" update-server-info
source_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/source" "$source_port" >/dev/null 2>&1 &
source_server_pid=$!
source_url="http://127.0.0.1:$source_port/bench/generated.git"
for _ in $(seq 100); do
    git ls-remote --quiet "$source_url" >/dev/null 2>&1 && break
    sleep 0.1
done
repo_size_mb=$(du -sm "$source_repo" | cut -f1)
repo_commits=$(git --git-dir="$source_repo" rev-list --all | wc -l)
repo_refs=$(git --git-dir="$source_repo" for-each-ref | wc -l)

# Results: every run writes key=value lines to $work/<name>-<run>.txt, the raw floor's to $work/raw-<name>-<run>.txt.
all() { # name key [runs]: the key's value from every run, one a line
    local i
    for i in $(seq "${3:-$reps}"); do value "$2" "$work/$1-$i.txt"; done
}
ratios() { # name: Arklet's time over the raw floor's, per run
    local i
    for i in $(seq "$reps"); do
        calc "%.4f\n" "$(value elapsed_ms "$work/$1-$i.txt") / $(value elapsed_ms "$work/raw-$1-$i.txt")"
    done
}
side_by_side() { # name raw-function arklet-function
    local i
    note "$1: warming up"
    "$2" 0 >/dev/null
    for i in $(seq "$reps"); do
        note "$1: run $i of $reps"
        # Alternating the order keeps a drift of the machine's load from favouring either side.
        if ((i % 2)); then
            "$2" "$i" >"$work/raw-$1-$i.txt"
            "$3" "$i" "$work/$1-$i.txt"
        else
            "$3" "$i" "$work/$1-$i.txt"
            "$2" "$i" >"$work/raw-$1-$i.txt"
        fi
    done
}
timings() { # start-µs step-name step-end-µs...: elapsed_ms and stage_<step>_ms lines
    local start=$1 from=$1
    shift
    while [[ $# -gt 0 ]]; do
        echo "stage_$1_ms=$(ms_between "$from" "$2")"
        from=$2
        shift 2
    done
    echo "elapsed_ms=$(ms_between "$start" "$from")"
}

# --- 1. sync ---------------------------------------------------------------------------------------------------
start_server sync
raw_sync() { # run
    local dir="$work/raw-sync" t0 t1 t2 t3 t4
    rm -rf "$dir" && mkdir -p "$dir"
    t0=$(now_us)
    git clone --mirror --quiet -- "$source_url" "$dir/mirror.git"
    t1=$(now_us)
    git --git-dir="$dir/mirror.git" bundle create --quiet "$dir/generated.bundle" --all
    t2=$(now_us)
    curl_upload "$dir/generated.bundle" "/raw-$1/bench/generated.bundle"
    t3=$(now_us)
    # A user's script removes its mirror and bundle too, as Arklet does.
    rm -rf "$dir"
    t4=$(now_us)
    timings "$t0" clone "$t1" bundle "$t2" upload "$t3" cleanup "$t4"
}
arklet_sync() { # run output-file
    mkdir -p "$work/arklet-sync"
    run_bench "$2" sync --api "$api_host" --content "$content_host" --source "$source_url" \
        --work "$work/arklet-sync" --folder "/arklet-$1"
}
side_by_side sync raw_sync arklet_sync
bundle_mb=$(calc %.0f "$(value bytes "$work/sync-$reps.txt") / 1048576")

# --- 2. restore ------------------------------------------------------------------------------------------------
remote_bundle="/arklet-$reps/bench/generated.bundle"
raw_restore() { # run
    local dir="$work/raw-restore" t0 t1 t2 t3 t4
    rm -rf "$dir" && mkdir -p "$dir"
    t0=$(now_us)
    curl_download "$remote_bundle" "$dir/backup.bundle"
    t1=$(now_us)
    git init --quiet --bare "$dir/verify.git"
    git --git-dir="$dir/verify.git" bundle verify --quiet "$dir/backup.bundle" 2>/dev/null
    t2=$(now_us)
    git clone --quiet -- "$dir/backup.bundle" "$dir/generated"
    t3=$(now_us)
    # The downloaded bundle and the scratch repository go; the restored repository stays, as Arklet's does.
    rm -rf "$dir/backup.bundle" "$dir/verify.git"
    t4=$(now_us)
    rm -rf "$dir"
    timings "$t0" download "$t1" verify "$t2" clone "$t3" cleanup "$t4"
}
arklet_restore() { # run output-file
    local parent="$work/arklet-restore-$1"
    mkdir -p "$parent" "$work/arklet-restore-work"
    run_bench "$2" restore --api "$api_host" --content "$content_host" --source "$source_url" \
        --work "$work/arklet-restore-work" --folder "/arklet-$reps" --parent "$parent"
    rm -rf "$parent"
}
side_by_side restore raw_restore arklet_restore
stop_server
rm -rf "$work/server-sync"

# --- 3. memory -------------------------------------------------------------------------------------------------
note "memory: writing a $big_mb MB file"
big="$work/big.bin"
head -c "$((big_mb * 1048576))" /dev/urandom >"$big"
start_server memory
chunk=8388608
for i in $(seq "$memory_reps"); do
    note "memory: run $i of $memory_reps"
    run_bench "$work/session-$i.txt" upload --api "$api_host" --content "$content_host" --file "$big" \
        --remote "/memory/session-$i.bin" --single-limit "$chunk" --chunk "$chunk"
    run_bench "$work/single-$i.txt" upload --api "$api_host" --content "$content_host" --file "$big" \
        --remote "/memory/single-$i.bin" --single-limit "$((big_mb * 1048576 + 1))"
    run_bench "$work/download-$i.txt" download --api "$api_host" --content "$content_host" \
        --remote "/memory/single-$i.bin" --dest "$work/downloaded.bin"
    cmp -s "$big" "$work/downloaded.bin" || die "the downloaded file differs from the uploaded one"
    rm -f "$work/downloaded.bin"
done
for kind in session single download; do
    for reset in $(all "$kind" rss_peak_reset "$memory_reps"); do
        [[ $reset == 1 ]] || note "the kernel's peak counter could not be reset; memory figures include the start-up"
    done
done
stop_server
rm -rf "$work/server-memory" "$big"

# --- 11. upload speed ------------------------------------------------------------------------------------------
# Arklet's single-request upload of one file against curl's single request of it, and Arklet's upload session
# against curl sending the same session requests (8 MiB chunks split beforehand), alternating; each upload
# goes to a fresh fake server whose files are removed right after, so that no upload waits for the disk to
# take the previous ones. Throughput from the wall time of the upload alone (Arklet's own
# clock; curl's whole processes), CPU time (user + system) of the whole processes, measured the same way for both.
note "upload speed: writing a $big_mb MB file"
speed_file="$work/speed.bin"
head -c "$((big_mb * 1048576))" /dev/urandom >"$speed_file"
speed_bytes=$((big_mb * 1048576))
mkdir -p "$work/speed-chunks"
split -b "$chunk" -a 4 -d "$speed_file" "$work/speed-chunks/c"
timed() { # command...: the command's output, then process_elapsed_ms and process_cpu_ms
    # The children's times a process starts with can be inherited across exec, so only the difference counts.
    python3 -c 'import resource, subprocess, sys, time
cpu = lambda: sum(getattr(resource.getrusage(resource.RUSAGE_CHILDREN), f) for f in ("ru_utime", "ru_stime"))
before, start = cpu(), time.monotonic()
subprocess.run(sys.argv[1:], check=True)
elapsed, used = time.monotonic() - start, cpu() - before
print(f"process_elapsed_ms={elapsed * 1000:.1f}\nprocess_cpu_ms={used * 1000:.1f}")' "$@"
}
curl_speed() { # run
    timed curl -sS -f -o /dev/null -X POST -H "Authorization: Bearer $token" \
        -H "Content-Type: application/octet-stream" -H "Dropbox-API-Arg: {\"path\":\"/speed/curl-$1.bin\"}" \
        -H "Expect:" -T "$speed_file" "$content_host/2/files/upload" >"$work/speed-curl-$1.txt"
}
# The start request in one curl, then every append and the finish in one more, on one connection.
curl_session_script='set -euo pipefail
host=$1 remote=$2 chunk=$3
shift 3
request() { # argument file route
    args+=(-sS -f -X POST -H "Authorization: Bearer $ARKLET_BENCH_TOKEN" -H "Content-Type: application/octet-stream"
           -H "Expect:" -H "Dropbox-API-Arg: $1" -T "$2" "$host/2/files/upload_session/$3")
}
args=()
request "{\"close\":false}" "$1" start
id=$(curl "${args[@]}" | sed -n "s/.*\"session_id\": *\"\([^\"]*\)\".*/\1/p")
shift
args=()
offset=$chunk
while [[ $# -gt 1 ]]; do
    request "{\"cursor\":{\"session_id\":\"$id\",\"offset\":$offset},\"close\":false}" "$1" append_v2
    args+=(-o /dev/null --next)
    offset=$((offset + chunk)) # every chunk but the last is whole
    shift
done
request "{\"cursor\":{\"session_id\":\"$id\",\"offset\":$offset},\"commit\":{\"path\":\"$remote\"}}" "$1" finish
curl "${args[@]}" -o /dev/null'
curl_session_speed() { # run
    timed bash -c "$curl_session_script" curl-session "$content_host" "/speed/curl-session-$1.bin" "$chunk" \
        "$work"/speed-chunks/c* >"$work/speed-curl-session-$1.txt"
}
arklet_speed() { # kind run
    local single_limit=$((speed_bytes + 1)) chunk_options=()
    [[ $1 == session ]] && single_limit=$chunk && chunk_options=(--chunk "$chunk")
    timed "$bench" upload --api "$api_host" --content "$content_host" --file "$speed_file" \
        --remote "/speed/$1-$2.bin" --single-limit "$single_limit" "${chunk_options[@]}" >"$work/speed-$1-$2.txt"
}
fresh() { # command...: runs it against a server of its own, whose stored files go right after
    start_server speed
    "$@"
    stop_server
    rm -rf "$work/server-speed"
}
for i in $(seq 0 "$reps"); do
    # Round 0 warms up.
    note "upload speed: $( ((i)) && echo "run $i of $reps" || echo "warming up")"
    if ((i % 2)); then
        fresh curl_speed "$i" && fresh arklet_speed single "$i"
        fresh curl_session_speed "$i" && fresh arklet_speed session "$i"
    else
        fresh arklet_speed session "$i" && fresh curl_session_speed "$i"
        fresh arklet_speed single "$i" && fresh curl_speed "$i"
    fi
done
rm -rf "$speed_file" "$work/speed-chunks"

# --- 5. filter -------------------------------------------------------------------------------------------------
note "filter: 10,000 repositories"
"$bench" filter --count 10000 >"$work/filter.txt"
filter() { value "filter_$1" "$work/filter.txt"; }

# --- 6. editor sheet -------------------------------------------------------------------------------------------
note "editor sheet: 10,000 repositories"
"$sheet_bench" --count 10000 --reps "$reps" >"$work/sheet.txt" 2>"$work/sheet.err" \
    || die "arkletsheetbench failed: $(cat "$work/sheet.err")"
sheet() { value "sheet_$1" "$work/sheet.txt"; }

# --- 6. many branches -----------------------------------------------------------------------------------------
# A restore from a bundle file on disk (no download), against a plain clone of the same bundle.
note "many branches: a repository with $many_branches branches"
many_repo="$work/many-source.git"
git init --quiet --bare --initial-branch=main "$many_repo"
"$bench" make-repo --size-mb 2 --commits 40 --branches 2 --tags 2 --ref-branches "$many_branches" \
    | git -C "$many_repo" fast-import --quiet
many_bundle="$work/many-bundle/bench/many.bundle"
mkdir -p "$(dirname "$many_bundle")"
git --git-dir="$many_repo" bundle create --quiet "$many_bundle" --all 2>/dev/null
raw_many() { # run
    local dir="$work/raw-many" t0 t1
    rm -rf "$dir" && mkdir -p "$dir"
    t0=$(now_us)
    git clone --quiet -- "$many_bundle" "$dir/many"
    t1=$(now_us)
    rm -rf "$dir"
    timings "$t0" clone "$t1"
}
arklet_many() { # run output-file
    local parent="$work/arklet-many-$1"
    mkdir -p "$parent" "$work/arklet-many-work"
    run_bench "$2" restore-file --bundle "$many_bundle" --work "$work/arklet-many-work" --parent "$parent"
    [[ $(git -C "$parent/many" for-each-ref refs/heads/ | wc -l) -ge $many_branches ]] \
        || die "the restore of $many_bundle lacks branches"
    rm -rf "$parent"
}
side_by_side many raw_many arklet_many

# --- 7. backup detail -----------------------------------------------------------------------------------------
note "detail: 1,000 repositories with 20 runs of history"
for i in $(seq "$reps"); do
    "$build/bench/bin/arkletdetailbench" >"$work/detail-$i.txt" 2>"$work/detail-$i.err" \
        || die "arkletdetailbench failed: $(cat "$work/detail-$i.err")"
done

# --- 9. main window during a sync ------------------------------------------------------------------------------
# The application as bin/arklet makes it, its main window showing the backup's detail while it syncs the bench
# repository from the same server to the fake Dropbox server.
start_server window
for i in $(seq "$reps"); do
    note "main window: sync $i of $reps"
    "$build/bench/bin/arkletwindowbench" --api "$api_host" --content "$content_host" --source "$source_url" \
        --folder "/window-$i" >"$work/window-$i.txt" 2>"$work/window-$i.err" \
        || die "arkletwindowbench failed: $(cat "$work/window-$i.err")"
done
stop_server
rm -rf "$work/server-window"

# --- 10. start-up -------------------------------------------------------------------------------------------------
# A private home with its own D-Bus session and unlocked keyring, as a desktop session has: the store and the
# sign-ins are written by the application's own code, then each start is a process of its own.
startup_backups=200
startup_repositories=10
note "start-up: $startup_backups backups of $startup_repositories repositories with full run histories"
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done
session="$work/startup"
mkdir -p "$session"/{home,config,data,cache,runtime,tmp}
chmod 700 "$session/runtime"
HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data" \
    XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/runtime" TMPDIR="$session/tmp" \
    QT_QPA_PLATFORM=offscreen dbus-run-session -- bash -c '
        set -e
        printf "arklet-bench" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        "$1" make-store --bundle "$2/bundle" --backups "$3" --repositories "$4" >"$6/startup-store.txt"
        "$1" measure --bundle "$2/bundle" >/dev/null # warm-up: the libraries into the page cache
        for i in $(seq "$5"); do
            "$1" measure --bundle "$2/bundle" >"$6/startup-$i.txt"
        done
    ' bash "$build/bench/bin/arkletstartbench" "$session" "$startup_backups" "$startup_repositories" "$reps" \
    "$work" 2>"$work/startup.err" || die "arkletstartbench failed: $(grep -v -e '^dbus-daemon' \
    -e 'does not support' "$work/startup.err")"
rm -rf "$session"

# --- table -----------------------------------------------------------------------------------------------------
mib() { calc %.1f "$1 / 1024"; }
seconds() { calc %.2f "$(median $(all "$@")) / 1000"; }
worst_stall() { # name: the longest stall of all runs and the stage it happened in
    local best=1 i
    for i in $(seq 2 "$reps"); do
        awk -v a="$(value stall_ms "$work/$1-$i.txt")" -v b="$(value stall_ms "$work/$1-$best.txt")" \
            'BEGIN { exit !(a > b) }' && best=$i
    done
    echo "max $(calc %.1f "$(value stall_ms "$work/$1-$best.txt")") ms, in $(value stall_stage "$work/$1-$best.txt")"
}
row() { # number measurement arklet raw result goal-text value goal
    echo "| $1 | $2 | $3 | $4 | $5 | ≤ $6 | $(meets "$7" "$8") |"
}

echo
echo "Arklet benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, git $(git --version | awk '{ print $3 }');" \
    "repository ${repo_size_mb} MB ($repo_commits commits, $repo_refs refs, bundle ${bundle_mb} MB)," \
    "${big_mb} MB transfers; medians of $reps runs ($memory_reps for memory)."
echo
echo "| # | Measurement | Arklet | Raw floor | Result | Goal | Met |"
echo "|---|---|---|---|---|---|---|"
for name in sync restore; do
    label=$([[ $name == sync ]] && echo "Sync: clone, bundle, upload" || echo "Restore: download, verify, clone")
    ratio=$(median $(ratios "$name"))
    row "$([[ $name == sync ]] && echo 1 || echo 2)" "$label" "$(seconds "$name" elapsed_ms) s" \
        "$(seconds "raw-$name" elapsed_ms) s" "ratio $(calc %.3f "$ratio")" 1.05 "$ratio" 1.05
done
for kind in session single download; do
    case $kind in
    session) label="${big_mb} MB session upload" ;;
    single) label="${big_mb} MB single-request upload" ;;
    download) label="${big_mb} MB download" ;;
    esac
    growth=$(median $(all "$kind" rss_growth_kib "$memory_reps"))
    row 3 "Peak RSS growth, $label" "$(mib "$growth") MiB" "" \
        "max $(mib "$(maximum $(all "$kind" rss_growth_kib "$memory_reps"))") MiB" "16 MiB" "$growth" 16384
done
for name in sync restore; do
    stall=$(median $(all "$name" stall_ms))
    row 4 "Longest event-loop stall, $name" "$(calc %.1f "$stall") ms" "" "$(worst_stall "$name")" "50 ms" "$stall" 50
done
for words in one three; do
    label=$([[ $words == one ]] && echo "one word" || echo "three words")
    row 5 "Filter 10,000 repositories, $label, first call with a list" "$(filter "${words}_first_ms") ms" "" \
        "max $(filter "${words}_first_max_ms") ms" "16 ms" "$(filter "${words}_first_ms")" 16
    row 5 "Filter 10,000 repositories, $label, repeated calls" "$(filter "${words}_repeat_ms") ms" "" \
        "max $(filter "${words}_repeat_max_ms") ms, $(filter "${words}_shown") shown" "16 ms" \
        "$(filter "${words}_repeat_ms")" 16
done
many_ratio=$(median $(ratios many))
row 6 "Restore $many_branches branches from a bundle file" "$(seconds many elapsed_ms) s" \
    "$(seconds raw-many elapsed_ms) s" "ratio $(calc %.3f "$many_ratio")" 3 "$many_ratio" 3
row 7 "Editor sheet, 10,000 repositories: opening the repositories step" "$(sheet open_ms) ms" "" \
    "max $(sheet open_max_ms) ms" "16 ms" "$(sheet open_max_ms)" 16
row 7 "Editor sheet, 10,000 repositories: one keystroke in the search field" "$(sheet keystroke_ms) ms" "" \
    "max $(sheet keystroke_max_ms) ms" "16 ms" "$(sheet keystroke_max_ms)" 16
row 7 "Editor sheet, 10,000 repositories: longest stall while the list arrives" "$(sheet arrival_stall_ms) ms" "" \
    "max $(sheet arrival_stall_max_ms) ms" "16 ms" "$(sheet arrival_stall_max_ms)" 16
open_ms=$(median $(all detail detail_open_ms))
row 8 "Open the backup detail: 1,000 repositories, 20 runs" "$open_ms ms" "" \
    "max $(maximum $(all detail detail_open_ms)) ms" "100 ms" "$open_ms" 100
report_ms=$(median $(all detail detail_report_ms))
row 8 "Draw one sync progress report in that detail" "$report_ms ms" "" \
    "max $(maximum $(all detail detail_report_ms)) ms" "16 ms" "$report_ms" 16
window_stall=$(median $(all window stall_ms))
row 9 "Longest main-thread stall, main window showing a sync" "$(calc %.1f "$window_stall") ms" "" \
    "$(worst_stall window)" "50 ms" "$window_stall" 50
startup_ms=$(median $(all startup startup_ms))
row 10 "Start to main window shown: $startup_backups backups of $startup_repositories repositories, \
$(value runs "$work/startup-store.txt") runs of history each" \
    "$(calc %.1f "$startup_ms") ms" "" "max $(calc %.1f "$(maximum $(all startup startup_ms))") ms" "300 ms" \
    "$startup_ms" 300
mb_per_s() { calc %.0f "$speed_bytes / 1000 / $1"; } # from milliseconds
cpu_per_gb() { calc %.3f "$(median $(all "$1" process_cpu_ms)) / 1000 * 1e9 / $speed_bytes"; }
for kind in single session; do
    if [[ $kind == single ]]; then
        label="single request" floor=speed-curl
    else
        label="session of 8 MiB requests" floor=speed-curl-session
    fi
    elapsed=$(median $(all "speed-$kind" elapsed_ms))
    floor_ms=$(median $(all "$floor" process_elapsed_ms))
    share=$(calc %.1f "100 * $floor_ms / $elapsed")
    echo "| 11 | Upload throughput, ${big_mb} MB, $label, against curl sending the same |" \
        "$(mb_per_s "$elapsed") MB/s | $(mb_per_s "$floor_ms") MB/s | ${share}% of curl | ≥ 80% |" \
        "$(awk -v v="$share" 'BEGIN { print (v >= 80 ? "yes" : "**no**") }') |"
    cpu_ratio=$(calc %.2f "$(cpu_per_gb "speed-$kind") / $(cpu_per_gb "$floor")")
    row 11 "CPU time per GB, ${big_mb} MB upload, $label" "$(cpu_per_gb "speed-$kind") s" \
        "$(cpu_per_gb "$floor") s" "ratio $cpu_ratio" 2 "$cpu_ratio" 2
done
memory_stalls=$(for kind in session single download; do all "$kind" stall_ms "$memory_reps"; done)
echo
echo "Stages (medians, s): sync clone $(seconds sync stage_clone_ms) / bundle $(seconds sync stage_bundle_ms)" \
    "/ upload $(seconds sync stage_upload_ms) / clean-up $(seconds sync stage_cleanup_ms);" \
    "raw clone $(seconds raw-sync stage_clone_ms) / bundle $(seconds raw-sync stage_bundle_ms)" \
    "/ curl $(seconds raw-sync stage_upload_ms) / clean-up $(seconds raw-sync stage_cleanup_ms)."
echo "Restore download $(seconds restore stage_download_ms) / verify $(seconds restore stage_verify_ms)" \
    "/ clone $(seconds restore stage_clone_ms) / clean-up $(seconds restore stage_cleanup_ms);" \
    "raw curl $(seconds raw-restore stage_download_ms) / verify $(seconds raw-restore stage_verify_ms)" \
    "/ clone $(seconds raw-restore stage_clone_ms) / clean-up $(seconds raw-restore stage_cleanup_ms)."
echo "Restore of $many_branches branches: verify $(seconds many stage_verify_ms) / clone" \
    "$(seconds many stage_clone_ms) / clean-up $(seconds many stage_cleanup_ms);" \
    "raw clone $(seconds raw-many stage_clone_ms)."
echo "Start-up (medians, ms): loading the program $(median $(all startup stage_exec_ms)) / QApplication" \
    "$(median $(all startup stage_qapplication_ms)) / model and stores $(median $(all startup stage_model_ms))" \
    "/ main window made $(median $(all startup stage_window_ms)) / shown $(median $(all startup stage_shown_ms))" \
    "/ first paint $(median $(all startup stage_painted_ms))."
echo "Filter: preparing the list (sort and folding) $(filter index_ms) ms of a first call." \
    "Longest stall during the memory runs: $(calc %.1f "$(maximum $memory_stalls)") ms."
echo "Upload speed (medians): curl single request $(mb_per_s "$(median $(all speed-curl process_elapsed_ms))") MB/s," \
    "curl session $(mb_per_s "$(median $(all speed-curl-session process_elapsed_ms))") MB/s; Arklet session" \
    "$(calc %.1f "100 * $(median $(all speed-curl process_elapsed_ms)) / $(median $(all speed-session elapsed_ms))")%" \
    "of curl's single request."
