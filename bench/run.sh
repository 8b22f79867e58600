#!/usr/bin/env bash
# Measures Arklet's main road against the raw tools on this machine, in one run, and prints one table.
#
#   bench/run.sh [--quick] [--reps N]
#
# Builds Release binaries in build/bench, generates a repository (about 200 MB, mostly incompressible, several
# hundred commits, branches and tags) and a 600 MB file in a temporary folder, and runs each measurement N times
# (default 5; memory 3), reporting medians. Arklet runs as bench/arkletbench, one process per measurement; the
# fake Dropbox server runs as a process of its own, so only Arklet's process is measured. Raw floors are timed
# here around the same commands a user would type. --quick uses small sizes and one repetition: a smoke run.
# Everything generated is removed at the end.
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

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
note() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

for tool in git curl cmake ninja awk; do
    command -v "$tool" >/dev/null || die "$tool is needed"
done

tmp_parent="${TMPDIR:-/tmp}"
free_mb=$(df -Pm "$tmp_parent" | awk 'NR == 2 { print $4 }')
((free_mb >= need_mb)) || die "$tmp_parent has $free_mb MB free; this run needs about $need_mb MB"

work="$(mktemp -d "$tmp_parent/arklet-bench.XXXXXX")"
server_pid=""
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
cleanup() {
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- build -----------------------------------------------------------------------------------------------------
note "building Release binaries in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARKLET_SANITIZE=OFF \
    -DARKLET_BUILD_BENCH=ON -DARKLET_BUILD_TESTS=ON >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" --target arkletbench fakedropboxserver >"$work/build.log" 2>&1 \
    || { tail -40 "$work/build.log" >&2; exit 1; }
bench="$build/bench/bin/arkletbench"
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
source_url="file://$source_repo"
repo_size_mb=$(du -sm "$source_repo" | cut -f1)
repo_commits=$(git --git-dir="$source_repo" rev-list --all | wc -l)
repo_refs=$(git --git-dir="$source_repo" for-each-ref | wc -l)

# --- 1. sync ---------------------------------------------------------------------------------------------------
start_server sync
raw_sync() { # index; prints total clone bundle upload (ms)
    local dir="$work/raw-sync"
    rm -rf "$dir" && mkdir -p "$dir"
    local t0 t1 t2 t3
    t0=$(now_us)
    git clone --mirror --quiet -- "$source_url" "$dir/mirror.git"
    t1=$(now_us)
    git --git-dir="$dir/mirror.git" bundle create --quiet "$dir/generated.bundle" --all
    t2=$(now_us)
    curl_upload "$dir/generated.bundle" "/raw-$1/bench/generated.bundle"
    t3=$(now_us)
    rm -rf "$dir"
    echo "$(ms_between "$t0" "$t3") $(ms_between "$t0" "$t1") $(ms_between "$t1" "$t2") $(ms_between "$t2" "$t3")"
}
arklet_sync() { # index output-file
    mkdir -p "$work/arklet-sync"
    run_bench "$2" sync --api "$api_host" --content "$content_host" --source "$source_url" \
        --work "$work/arklet-sync" --folder "/arklet-$1"
}

note "sync: warming up"
raw_sync 0 >/dev/null
raw_sync_ms=() raw_clone_ms=() raw_bundle_ms=() raw_upload_ms=()
sync_ms=() sync_clone_ms=() sync_bundle_ms=() sync_upload_ms=() sync_cleanup_ms=()
sync_stall=() sync_stall_stage=() sync_ratio=()
for i in $(seq "$reps"); do
    note "sync: run $i of $reps"
    out="$work/sync-$i.txt"
    # Alternating the order keeps a drift of the machine's load from favouring either side.
    if ((i % 2)); then
        read -r raw clone bundle upload < <(raw_sync "$i")
        arklet_sync "$i" "$out"
    else
        arklet_sync "$i" "$out"
        read -r raw clone bundle upload < <(raw_sync "$i")
    fi
    raw_sync_ms+=("$raw") raw_clone_ms+=("$clone") raw_bundle_ms+=("$bundle") raw_upload_ms+=("$upload")
    sync_ms+=("$(value elapsed_ms "$out")")
    sync_clone_ms+=("$(value stage_clone_ms "$out")")
    sync_bundle_ms+=("$(value stage_bundle_ms "$out")")
    sync_upload_ms+=("$(value stage_upload_ms "$out")")
    sync_cleanup_ms+=("$(value stage_cleanup_ms "$out")")
    sync_stall+=("$(value stall_ms "$out")")
    sync_stall_stage+=("$(value stall_stage "$out")")
    sync_ratio+=("$(calc %.4f "$(value elapsed_ms "$out") / $raw")")
done
bundle_mb=$(calc %.0f "$(value bytes "$work/sync-$reps.txt") / 1048576")

# --- 2. restore ------------------------------------------------------------------------------------------------
remote_bundle="/arklet-$reps/bench/generated.bundle"
raw_restore() { # prints total download verify clone (ms)
    local dir="$work/raw-restore"
    rm -rf "$dir" && mkdir -p "$dir"
    local t0 t1 t2 t3
    t0=$(now_us)
    curl_download "$remote_bundle" "$dir/backup.bundle"
    t1=$(now_us)
    git init --quiet --bare "$dir/verify.git"
    git --git-dir="$dir/verify.git" bundle verify --quiet "$dir/backup.bundle" 2>/dev/null
    t2=$(now_us)
    git clone --quiet -- "$dir/backup.bundle" "$dir/generated"
    t3=$(now_us)
    rm -rf "$dir"
    echo "$(ms_between "$t0" "$t3") $(ms_between "$t0" "$t1") $(ms_between "$t1" "$t2") $(ms_between "$t2" "$t3")"
}
arklet_restore() { # index output-file
    local parent="$work/arklet-restore-$1"
    mkdir -p "$parent" "$work/arklet-restore-work"
    run_bench "$2" restore --api "$api_host" --content "$content_host" --source "$source_url" \
        --work "$work/arklet-restore-work" --folder "/arklet-$reps" --parent "$parent"
    rm -rf "$parent"
}

note "restore: warming up"
raw_restore >/dev/null
raw_restore_ms=() raw_download_ms=() raw_verify_ms=() raw_rclone_ms=()
restore_ms=() restore_download_ms=() restore_verify_ms=() restore_clone_ms=() restore_stall=() restore_stall_stage=()
restore_ratio=()
for i in $(seq "$reps"); do
    note "restore: run $i of $reps"
    out="$work/restore-$i.txt"
    if ((i % 2)); then
        read -r raw download verify clone < <(raw_restore)
        arklet_restore "$i" "$out"
    else
        arklet_restore "$i" "$out"
        read -r raw download verify clone < <(raw_restore)
    fi
    raw_restore_ms+=("$raw") raw_download_ms+=("$download") raw_verify_ms+=("$verify") raw_rclone_ms+=("$clone")
    restore_ms+=("$(value elapsed_ms "$out")")
    restore_download_ms+=("$(value stage_download_ms "$out")")
    restore_verify_ms+=("$(value stage_verify_ms "$out")")
    restore_clone_ms+=("$(value stage_clone_ms "$out")")
    restore_stall+=("$(value stall_ms "$out")")
    restore_stall_stage+=("$(value stall_stage "$out")")
    restore_ratio+=("$(calc %.4f "$(value elapsed_ms "$out") / $raw")")
done
stop_server
rm -rf "$work/server-sync"

# --- 3. memory -------------------------------------------------------------------------------------------------
note "memory: writing a $big_mb MB file"
big="$work/big.bin"
head -c "$((big_mb * 1048576))" /dev/urandom >"$big"
start_server memory
chunk=8388608
session_kib=() single_kib=() download_kib=() memory_stall=()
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
    session_kib+=("$(value rss_growth_kib "$work/session-$i.txt")")
    single_kib+=("$(value rss_growth_kib "$work/single-$i.txt")")
    download_kib+=("$(value rss_growth_kib "$work/download-$i.txt")")
    for kind in session single download; do
        memory_stall+=("$(value stall_ms "$work/$kind-$i.txt")")
        [[ $(value rss_peak_reset "$work/$kind-$i.txt") == 1 ]] \
            || note "the kernel's peak counter could not be reset; memory figures include the start-up"
    done
done
stop_server
rm -rf "$work/server-memory" "$big"

# --- 5. filter -------------------------------------------------------------------------------------------------
note "filter: 10,000 repositories"
"$bench" filter --count 10000 >"$work/filter.txt"
filter() { value "filter_$1" "$work/filter.txt"; }

# --- table -----------------------------------------------------------------------------------------------------
mib() { calc %.1f "$1 / 1024"; }
seconds() { calc %.2f "$(median "$@") / 1000"; }
worst_stall() { # count values... stages...: the largest value and the stage it happened in
    local n=$1 best=0 i
    shift
    local values=("${@:1:n}") stages=("${@:n+1}")
    for ((i = 1; i < n; i++)); do
        awk -v a="${values[i]}" -v b="${values[best]}" 'BEGIN { exit !(a > b) }' && best=$i
    done
    echo "max $(calc %.1f "${values[best]}") ms, in ${stages[best]}"
}
row() { # number measurement arklet raw result goal-text value goal
    echo "| $1 | $2 | $3 | $4 | $5 | ≤ $6 | $(meets "$7" "$8") |"
}
m_sync_ratio=$(median "${sync_ratio[@]}")
m_restore_ratio=$(median "${restore_ratio[@]}")
m_session=$(median "${session_kib[@]}") m_single=$(median "${single_kib[@]}") m_download=$(median "${download_kib[@]}")
m_sync_stall=$(median "${sync_stall[@]}") m_restore_stall=$(median "${restore_stall[@]}")

echo
echo "Arklet benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, git $(git --version | awk '{ print $3 }');" \
    "repository ${repo_size_mb} MB ($repo_commits commits, $repo_refs refs, bundle ${bundle_mb} MB)," \
    "${big_mb} MB transfers; medians of $reps runs ($memory_reps for memory)."
echo
echo "| # | Measurement | Arklet | Raw floor | Result | Goal | Met |"
echo "|---|---|---|---|---|---|---|"
row 1 "Sync: clone, bundle, upload" "$(seconds "${sync_ms[@]}") s" "$(seconds "${raw_sync_ms[@]}") s" \
    "ratio $(calc %.3f "$m_sync_ratio")" 1.05 "$m_sync_ratio" 1.05
row 2 "Restore: download, verify, clone" "$(seconds "${restore_ms[@]}") s" "$(seconds "${raw_restore_ms[@]}") s" \
    "ratio $(calc %.3f "$m_restore_ratio")" 1.05 "$m_restore_ratio" 1.05
for kind in session single download; do
    case $kind in
    session) label="${big_mb} MB session upload" values=("${session_kib[@]}") m=$m_session ;;
    single) label="${big_mb} MB single-request upload" values=("${single_kib[@]}") m=$m_single ;;
    download) label="${big_mb} MB download" values=("${download_kib[@]}") m=$m_download ;;
    esac
    row "3" "Peak RSS growth, $label" "$(mib "$m") MiB" "" "max $(mib "$(maximum "${values[@]}")") MiB" \
        "16 MiB" "$m" 16384
done
row 4 "Longest event-loop stall, sync" "$(calc %.1f "$m_sync_stall") ms" "" \
    "$(worst_stall "$reps" "${sync_stall[@]}" "${sync_stall_stage[@]}")" "50 ms" "$m_sync_stall" 50
row 4 "Longest event-loop stall, restore" "$(calc %.1f "$m_restore_stall") ms" "" \
    "$(worst_stall "$reps" "${restore_stall[@]}" "${restore_stall_stage[@]}")" "50 ms" "$m_restore_stall" 50
for words in one three; do
    label=$([[ $words == one ]] && echo "one word" || echo "three words")
    row 5 "Filter 10,000 repositories, $label, first call with a list" "$(filter "${words}_first_ms") ms" "" \
        "max $(filter "${words}_first_max_ms") ms" "16 ms" "$(filter "${words}_first_ms")" 16
    row 5 "Filter 10,000 repositories, $label, repeated calls" "$(filter "${words}_repeat_ms") ms" "" \
        "max $(filter "${words}_repeat_max_ms") ms, $(filter "${words}_shown") shown" "16 ms" \
        "$(filter "${words}_repeat_ms")" 16
done
echo
echo "Stages (medians, s): sync clone $(seconds "${sync_clone_ms[@]}") / bundle $(seconds "${sync_bundle_ms[@]}")" \
    "/ upload $(seconds "${sync_upload_ms[@]}") / clean-up $(seconds "${sync_cleanup_ms[@]}");" \
    "raw clone $(seconds "${raw_clone_ms[@]}") / bundle $(seconds "${raw_bundle_ms[@]}")" \
    "/ curl $(seconds "${raw_upload_ms[@]}")."
echo "Restore download $(seconds "${restore_download_ms[@]}") / verify $(seconds "${restore_verify_ms[@]}")" \
    "/ clone and clean-up $(seconds "${restore_clone_ms[@]}"); raw curl $(seconds "${raw_download_ms[@]}")" \
    "/ verify $(seconds "${raw_verify_ms[@]}") / clone $(seconds "${raw_rclone_ms[@]}")."
echo "Filter: preparing the list (sort and folding) $(filter index_ms) ms of a first call." \
    "Longest stall during the memory runs: $(calc %.1f "$(maximum "${memory_stall[@]}")") ms."
