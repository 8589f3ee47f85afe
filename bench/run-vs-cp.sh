#!/bin/sh
# Times `pellicor-cli run` on a synthetic mailbox of about 2 GiB, in remove
# mode (attachments removed and backed up) and in archive mode, against `cp`
# of the same file and against `readpst` exporting it, and prints the ratios
# and each one's peak memory. Not run in CI.
#
#   bench/run-vs-cp.sh [BUILD_DIR]
#   BENCH_DIR   where the files go (default: a new folder under /var/tmp); needs
#               about 4 x BENCH_SIZE of free space
#   BENCH_SIZE  content of the sample in bytes (default 2147483648)
#   BENCH_KEEP  set to 1 to keep the files afterwards
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/bin/pellicor-cli
size=${BENCH_SIZE:-2147483648}
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
command -v readpst >/dev/null || { echo "readpst is missing (apt-get install pst-utils)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pellicor-bench.XXXXXX)}
mkdir -p "$dir"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

sample=$dir/sample.pst
echo "Writing a sample of about $size bytes to $sample ..."
"$cli" sample "$sample" --folders 12 --size "$size" --seed 42 >/dev/null
echo "Sample: $(stat -c %s "$sample") bytes"
cat "$sample" >/dev/null   # every run starts with the file in the page cache

# measure NAME COMMAND...: runs it under /usr/bin/time -v, records seconds and peak KiB.
results=$dir/results
: >"$results"
measure()
{
    name=$1
    shift
    /usr/bin/time -v -o "$dir/time.$name" "$@" >"$dir/out.$name" 2>&1 || {
        echo "$name failed; see $dir/out.$name" >&2
        BENCH_KEEP=1
    }
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.$name")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.$name")
    secs=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    echo "$name $secs $rss" >>"$results"
    printf '  %-16s %9.2f s   peak %8d KiB\n' "$name" "$secs" "$rss"
}

echo "Timing ..."
measure cp cp "$sample" "$dir/copy.pst"
rm -f "$dir/copy.pst"
measure run-remove "$cli" run --target "$dir/remove" --attachments remove "$sample"
echo "    new file: $(stat -c %s "$dir/remove/sample.pst") bytes"
rm -rf "$dir/remove"
measure run-archive "$cli" run --target "$dir/archive" --attachments archive "$sample"
echo "    new file: $(stat -c %s "$dir/archive/sample.pst") bytes"
rm -rf "$dir/archive"
mkdir -p "$dir/readpst"
measure readpst readpst -q -o "$dir/readpst" "$sample"
rm -rf "$dir/readpst"

echo
echo "Ratios to cp (time) and peak memory:"
awk '
    $1 == "cp" { base = $2 }
    { name[NR] = $1; t[NR] = $2; m[NR] = $3 }
    END {
        for (i = 1; i <= NR; i++)
            printf "  %-16s %8.1f x cp   peak %7.1f MiB\n", name[i], (base > 0 ? t[i] / base : 0), m[i] / 1024
    }' "$results"
