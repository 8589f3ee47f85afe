#!/bin/sh
# Times `pellicor-cli copy` of a large sample mailbox against `cp` of the same
# file and reports the ratio and the peak memory of each. The sample is also
# checked (verify, pffinfo, readpst) so that files over 4 GiB are exercised.
#
# Usage: bench/copy-vs-cp.sh [SIZE_BYTES] [WORK_DIR]
#   SIZE_BYTES  content of the sample (default 4500000000: over 4 GiB)
#   WORK_DIR    where the files go (default: a new folder under /tmp); needs
#               about three times SIZE_BYTES of free space
# Environment: PELLICOR_CLI (default build/bin/pellicor-cli).
set -eu

size=${1:-4500000000}
work=${2:-$(mktemp -d /tmp/pellicor-bench-XXXXXX)}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${PELLICOR_CLI:-$here/build/bin/pellicor-cli}
[ -x "$cli" ] || { echo "no pellicor-cli at $cli (set PELLICOR_CLI)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
mkdir -p "$work"
sample="$work/sample.pst"
copy="$work/copy.pst"
plain="$work/cp.pst"
rm -f "$sample" "$copy" "$plain"

# Reports "<seconds> <peak KiB>" from a /usr/bin/time -v log.
measure() {
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; secs = s }
                /Maximum resident set size/ { kib = $2 }
                END { printf "%.2f %d\n", secs, kib }' "$1"
}

echo "writing a sample of about $size bytes into $work ..."
/usr/bin/time -v "$cli" sample "$sample" --size "$size" --attachment-size 262144 2> "$work/sample.time"
set -- $(measure "$work/sample.time")
echo "sample: $(stat -c %s "$sample") bytes in $1 s, peak memory $2 KiB"

echo "checking the sample ..."
"$cli" verify "$sample"
pffinfo "$sample" > /dev/null
mkdir -p "$work/readpst" && readpst -D -q -o "$work/readpst" "$sample" > /dev/null && rm -rf "$work/readpst"

sync
/usr/bin/time -v cp "$sample" "$plain" 2> "$work/cp.time"
sync
/usr/bin/time -v "$cli" copy "$sample" "$copy" 2> "$work/copy.time"
set -- $(measure "$work/cp.time")
cp_s=$1 cp_kib=$2
set -- $(measure "$work/copy.time")
copy_s=$1 copy_kib=$2
"$cli" verify "$copy"

echo "cp:   $cp_s s, peak memory $cp_kib KiB"
echo "copy: $copy_s s, peak memory $copy_kib KiB, $(stat -c %s "$copy") bytes"
awk -v a="$copy_s" -v b="$cp_s" 'BEGIN { if (b > 0) printf "ratio copy/cp: %.1f\n", a / b; else print "ratio copy/cp: cp took no measurable time" }'
echo "files are in $work (remove them when done)"
