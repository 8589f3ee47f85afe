#!/bin/sh
# Peak memory and time of `pellicor-cli verify --strict` on samples with many
# small messages, where the checker's tables grow with the item count (a
# 1 GiB file of large attachments holds few items). With BASELINE_CLI set,
# an older build is measured on the same files beside it, with the ratio of
# the times.
# Not part of the test suite: run it by hand on an otherwise idle machine
# (on a shared one, pin it to one core: taskset -c 5 bench/verify-memory.sh).
#
#   bench/verify-memory.sh
#
# Environment:
#   PELLICOR_CLI    program to measure (default build/bin/pellicor-cli)
#   BASELINE_CLI    an older build to measure beside it (optional)
#   BENCH_DIR       where the files go (default: a new folder under /var/tmp)
#   BENCH_MESSAGES  message counts (default "10000 50000 250000")
#   BENCH_KEEP      1 keeps the files afterwards
set -eu
cd "$(dirname "$0")/.."
cli=${PELLICOR_CLI:-build/bin/pellicor-cli}
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
base=${BASELINE_CLI:-}
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pellicor-verify.XXXXXX)}
mkdir -p "$dir"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT

# measure CLI FILE: "SECONDS KIB" of verify --strict, which must pass.
measure()
{
    /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$1" verify --strict "$2" >/dev/null
    cat "$dir/time.txt"
}

printf '%9s %9s %10s' messages seconds peak-MiB
[ -n "$base" ] && printf ' %9s %10s %6s' base-s base-MiB ratio
echo
for n in ${BENCH_MESSAGES:-10000 50000 250000}; do
    file="$dir/m$n.pst"
    [ -f "$file" ] || "$cli" sample "$file" --messages "$n" --folders 20 --attachment-size 512 >/dev/null
    set -- $(measure "$cli" "$file")
    printf '%9s %9s %10s' "$n" "$1" "$(($2 / 1024))"
    if [ -n "$base" ]; then
        s=$1
        set -- $(measure "$base" "$file")
        printf ' %9s %10s %6s' "$1" "$(($2 / 1024))" "$(awk "BEGIN { printf \"%.2f\", $s / $1 }")"
    fi
    echo
done
