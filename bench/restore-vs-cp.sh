#!/bin/sh
# Time and peak memory of `pellicor-cli restore` against `cp` of the file it
# writes: a sample of about BENCH_SIZE bytes is shrunk by a run (remove mode
# by default), then restored, and the restored PST is copied with cp (after
# dropping nothing from the page cache: both read warm files). A large
# attachment (BENCH_LARGE bytes, in a sample of its own) shows whether
# memory stays flat whatever an attachment's size.
# Not part of the test suite: run it by hand, on a machine as idle as can be
# had (the figures move with other load: repeat and take the best).
#
#   bench/restore-vs-cp.sh
#
# Environment:
#   PELLICOR_CLI   program to measure (default build/bin/pellicor-cli)
#   BENCH_DIR      where the files go (default: a new folder under /var/tmp)
#   BENCH_SIZE     sample size in bytes (default 1073741824, 1 GiB)
#   BENCH_LARGE    size of the one large attachment (default 268435456; 0: none)
#   BENCH_MODES    run modes to restore (default "remove"; also remove-note archive archive-backup)
#   BENCH_REPEAT   measurements of each, the best kept (default 3)
#   BENCH_KEEP     1 keeps the files afterwards
set -eu
cd "$(dirname "$0")/.."
cli=${PELLICOR_CLI:-build/bin/pellicor-cli}
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pellicor-restore.XXXXXX)}
mkdir -p "$dir"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT
repeat=${BENCH_REPEAT:-3}

# best TIMEFILE-PREFIX COMMAND...: runs it $repeat times; prints "SECONDS KIB" of the fastest.
best()
{
    prefix=$1
    shift
    bestS=""
    bestK=""
    i=0
    while [ "$i" -lt "$repeat" ]; do
        "$@" >/dev/null
        # The last line: time puts a line about a non-zero status first.
        s=$(tail -n 1 "$prefix" | cut -d' ' -f1)
        k=$(tail -n 1 "$prefix" | cut -d' ' -f2)
        if [ -z "$bestS" ] || awk "BEGIN { exit !($s < $bestS) }"; then bestS=$s; bestK=$k; fi
        i=$((i + 1))
    done
    echo "$bestS $bestK"
}

# restore_once SMALLER OUT: one restore into a fresh OUT (status 1, some
# attachments not restored, is told in the log it keeps).
restore_once()
{
    rm -rf "$2"
    mkdir -p "$2"
    status=0
    /usr/bin/time -f "%e %M" -o "$dir/restore.time" "$cli" restore --target "$2" "$1" >"$dir/restore.log" || status=$?
    [ "$status" -le 1 ] || { cat "$dir/restore.log" >&2; exit 1; }
}

# cp_once FILE COPY: one cp of FILE.
cp_once()
{
    rm -f "$2"
    /usr/bin/time -f "%e %M" -o "$dir/cp.time" cp "$1" "$2"
}

# measure NAME SOURCE MODE
measure()
{
    out="$dir/$1-$3"
    rm -rf "$out"
    "$cli" run --target "$out" --attachments "$3" "$2" >/dev/null
    smaller="$out/$(basename "$2")"
    set -- "$1" "$2" "$3" $(best "$dir/restore.time" restore_once "$smaller" "$dir/restored")
    restoredFile="$dir/restored/$(basename "$2")"
    "$cli" verify --strict "$restoredFile" >/dev/null
    set -- "$@" $(best "$dir/cp.time" cp_once "$restoredFile" "$dir/copy.pst")
    size=$(stat -c %s "$restoredFile")
    counts=$(grep -h "attachments restored" "$dir/restore.log" | sed 's/^ *//')
    printf '%-8s %-15s %9s %9s %9s %10s %7s\n' "$1" "$3" "$((size / 1048576))" "$4" "$6" "$(($5 / 1024))" \
        "$(awk "BEGIN { printf \"%.2f\", $4 / ($6 > 0 ? $6 : 0.01) }")"
    echo "         ($counts)"
}

size=${BENCH_SIZE:-1073741824}
large=${BENCH_LARGE:-268435456}
[ -f "$dir/sample.pst" ] || "$cli" sample "$dir/sample.pst" --size "$size" >/dev/null
if [ "$large" -gt 0 ] && [ ! -f "$dir/large.pst" ]; then
    "$cli" sample "$dir/large.pst" --messages 1 --folders 1 --attachment-size "$large" >/dev/null
fi
echo "$(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); best of $repeat"
printf '%-8s %-15s %9s %9s %9s %10s %7s\n' sample mode MiB restore-s cp-s peak-MiB ratio
for mode in ${BENCH_MODES:-remove}; do
    measure sample "$dir/sample.pst" "$mode"
    [ "$large" -gt 0 ] && measure large "$dir/large.pst" "$mode"
done
