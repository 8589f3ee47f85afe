#!/bin/sh
# Times `pellicor-cli run` against `pellicor-cli copy` of samples with many
# folders and no messages, where the time goes into the folder tree alone:
# making each folder in the new file and its backup folder on disk. The
# sample tool puts two folders in three at the top of the store and the
# third below the one before it, so most folders are siblings. Both should
# grow in step with the folder count; the run stays within about twice the
# copy's time. Each new file is checked with verify --strict.
# Not part of the test suite: run it by hand on an otherwise idle machine.
#
#   bench/folder-tree.sh
#
# Environment:
#   PELLICOR_CLI   program to time (default build/bin/pellicor-cli)
#   BENCH_DIR      where the files go (default: a new folder under /var/tmp)
#   BENCH_FOLDERS  folder counts (default "4000 20000 100000")
#   BENCH_KEEP     1 keeps the files afterwards
set -eu
cd "$(dirname "$0")/.."
cli=${PELLICOR_CLI:-build/bin/pellicor-cli}
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pellicor-folders.XXXXXX)}
mkdir -p "$dir"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT

# seconds COMMAND...: the command's wall time, after which the data is on disk.
seconds()
{
    /usr/bin/time -f '%e' -o "$dir/time.last" sh -c '"$@" >/dev/null 2>&1 && sync' sh "$@"
    cat "$dir/time.last"
}

printf '%9s %10s %10s %7s\n' folders run copy ratio
for n in ${BENCH_FOLDERS:-4000 20000 100000}; do
    sample=$dir/folders$n.pst
    "$cli" sample "$sample" --folders "$n" --messages 0 >/dev/null
    rm -rf "$dir/out" "$dir/copy.pst" && sync
    run=$(seconds "$cli" run --target "$dir/out" "$sample")
    "$cli" verify --strict "$dir/out/folders$n.pst" >"$dir/check.log" 2>&1 ||
        { echo "verify --strict failed on the run's file (see $dir/check.log)" >&2; BENCH_KEEP=1; exit 1; }
    copy=$(seconds "$cli" copy "$sample" "$dir/copy.pst")
    awk -v n="$n" -v r="$run" -v c="$copy" 'BEGIN { printf "%9d %9.2fs %9.2fs %6.2fx\n", n, r, c, (c > 0 ? r / c : 0) }'
    rm -rf "$dir/out" "$dir/copy.pst" "$sample"
done
