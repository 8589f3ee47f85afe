#!/bin/sh
# Times `pellicor-cli` on a synthetic mailbox against `cp` of the same file
# and against two PST readers exporting it, and checks peak memory on a
# mailbox with many small items and on one with a single 1 GiB attachment.
# "cp-tree" is `cp -r` of remove mode's output (the new file and every
# backup file): what writing that many files costs the disk alone. cp, copy,
# remove and readpst are timed again on the same sample written with
# Outlook's default ("compressible") encoding, which every block read decodes.
# Not part of the test suite: run it by hand on an otherwise idle machine.
#
#   bench/run-bench.sh [SIZE_BYTES]
#
#   SIZE_BYTES    content of the sample (default 1073741824)
# Environment:
#   PELLICOR_CLI  program to time (default build/bin/pellicor-cli)
#   BENCH_DIR     where the files go (default: a new folder under /var/tmp);
#                 needs about 7 x SIZE_BYTES, plus 6 GB for the memory checks
#   BENCH_RUNS    rounds, each running every command once; the median
#                 counts (default 3)
#   BENCH_MEMORY  0 skips the two memory checks (default 1)
#   BENCH_SCALE   0 skips the growth checks (default 1): copy and remove of
#                 10,000 / 50,000 / 250,000 items in one folder, and of
#                 samples of 128 MiB and 4 x SIZE_BYTES; time per item and
#                 per GB should stay about the same
#   BENCH_SCALE_ITEMS  item counts of the growth check (default
#                 "10000 50000 250000")
#   BENCH_CHECK   0 skips checking the outputs with verify --strict, pffinfo
#                 and readpst, and the archive entries' sizes against zlib
#                 level 8 (bench/archive-sizes.py) (default 1)
#   BENCH_KEEP    1 keeps the files afterwards
#
# Every timed command ends with `sync`, so the times include writing the data
# to disk. Peak memory is the largest resident set over the runs.
set -eu
cd "$(dirname "$0")/.."
size=${1:-1073741824}
runs=${BENCH_RUNS:-3}
cli=${PELLICOR_CLI:-build/bin/pellicor-cli}
[ -x "$cli" ] || { echo "no $cli: build first (scripts/build)" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
for tool in readpst pffexport pffinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-test-readers)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pellicor-bench.XXXXXX)}
mkdir -p "$dir"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$dir"' EXIT
out=$dir/out

# once NAME COMMAND...: one run under /usr/bin/time, followed by sync; appends
# "NAME seconds peak-KiB" to $dir/times. The output folder starts empty.
once()
{
    name=$1
    shift
    rm -rf "$out" && mkdir -p "$out" && sync
    if ! /usr/bin/time -f '%e %M' -o "$dir/time.last" sh -c '"$@" >"$0" 2>&1 && sync' "$dir/log.$name" "$@"; then
        echo "$name failed; see $dir/log.$name" >&2
        BENCH_KEEP=1
        exit 1
    fi
    echo "$name $(cat "$dir/time.last")" >>"$dir/times"
}

# summary NAME: the median time and the peak memory of NAME's runs.
summary()
{
    awk -v n="$1" '$1 == n { print $2, $3 }' "$dir/times" | sort -n |
        awk -v n="$1" '{ t[NR] = $1; if ($2 > m) m = $2 } END { printf "  %-16s median %8.2f s  peak %8.1f MiB\n", n, t[int((NR + 1) / 2)], m / 1024 }'
}

# check FILE.pst [many]: the file passes our strict checker and both
# readers. "many" leaves pffinfo out: libpff compares each item it files
# with every item already in its folder, so its time grows with the square
# of the items (18 s for 40,000; 20 minutes for 250,000), whoever wrote
# the file.
check()
{
    [ "${BENCH_CHECK:-1}" = 1 ] || return 0
    "$cli" verify --strict "$1" >"$dir/check.log" 2>&1 || { echo "verify --strict failed on $1 (see $dir/check.log)" >&2; BENCH_KEEP=1; exit 1; }
    if [ "${2:-}" != many ]; then
        pffinfo "$1" >"$dir/check.log" 2>&1 || { echo "pffinfo failed on $1" >&2; BENCH_KEEP=1; exit 1; }
    fi
    rm -rf "$dir/check" && mkdir -p "$dir/check"
    readpst -q -D -o "$dir/check" "$1" >"$dir/check.log" 2>&1 || { echo "readpst failed on $1" >&2; BENCH_KEEP=1; exit 1; }
    rm -rf "$dir/check"
}

# peak LABEL COMMAND...: one run, prints its time and peak memory against
# the 64 MiB goal; a run over it is counted in $over.
memory_goal_kib=$((64 * 1024))
over=0
peak()
{
    label=$1
    shift
    once memory "$@"
    awk -v l="$label" -v g="$memory_goal_kib" '{ printf "  %-28s %8.2f s  peak %8.1f MiB  %s\n", l, $1, $2 / 1024, ($2 <= g ? "within 64 MiB" : "OVER 64 MiB") }' "$dir/time.last"
    [ "$(awk '{ print $2 }' "$dir/time.last")" -le "$memory_goal_kib" ] || over=$((over + 1))
}

big=$dir/big.pst
: >"$dir/times"
echo "Writing a sample of about $size bytes (seed 7) to $big ..."
"$cli" sample "$big" --size "$size" --seed 7 >/dev/null
echo "Sample: $(stat -c %s "$big") bytes; $runs rounds of every command"
cat "$big" >/dev/null   # every command starts with the source in the page cache

# Each round times every command once, so that every command meets the
# disk in the same states (its flushes vary from one minute to the next);
# the first round's outputs are checked.
round=1
while [ "$round" -le "$runs" ]; do
    echo "Round $round of $runs ..."
    once cp cp "$big" "$out/big.pst"
    once copy "$cli" copy "$big" "$out/big.pst"
    [ "$round" -gt 1 ] || check "$out/big.pst"
    for mode in remove archive archive-backup; do
        once "$mode" "$cli" run --target "$out" --attachments "$mode" "$big"
        [ "$round" -eq 1 ] || continue
        check "$out/big.pst"
        echo "    $mode: new file $(stat -c %s "$out/big.pst") bytes, folder $(du -sb "$out" | cut -f1) bytes"
        if [ "$mode" = remove ]; then
            # What the disk alone asks to take remove's output (the new file
            # and its many backup files): cp -r of that output, from the page
            # cache.
            rm -rf "$dir/tree" && cp -r "$out" "$dir/tree"
        fi
        if [ "$mode" = archive ] && [ "${BENCH_CHECK:-1}" = 1 ]; then
            echo "    archive entries against zlib level 8 (compressible content only):"
            /usr/bin/python3 bench/archive-sizes.py "$out/big.pst" | sed 's/^/      /'
        fi
    done
    find "$dir/tree" -type f -exec cat {} + >/dev/null
    once cp-tree cp -r "$dir/tree" "$out/tree"
    once readpst readpst -q -D -o "$out" "$big"
    once pffexport pffexport -q -t "$out/export" "$big"
    round=$((round + 1))
done
rm -rf "$dir/tree"
for command in cp copy remove cp-tree archive archive-backup readpst pffexport; do summary "$command"; done

# table PREFIX COMMANDS: the medians of PREFIX-named runs, as ratios to
# PREFIXcp and PREFIXreadpst, and their peak memory.
table()
{
    echo
    echo "Command          Median (s)  x cp   x readpst  Peak (MiB)"
    awk '{ print $1, $2, $3 }' "$dir/times" | sort -k1,1 -k2n | awk -v p="$1" -v want="$2" '
        { t[$1, ++n[$1]] = $2; if ($3 > m[$1]) m[$1] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
        END {
            for (i = 1; i <= k; i++) { c = order[i]; med[c] = t[c, int((n[c] + 1) / 2)] }
            w = split(want, names, " ")
            for (i = 1; i <= w; i++) {
                c = p names[i]; if (!(c in med)) continue
                printf "%-16s %10.2f %6.2f %9.2f %11.1f\n", names[i], med[c], (med[p "cp"] > 0 ? med[c] / med[p "cp"] : 0),
                       (med[p "readpst"] > 0 ? med[c] / med[p "readpst"] : 0), m[c] / 1024
            }
        }'
}
table "" "cp copy remove cp-tree archive archive-backup readpst pffexport"
rm -f "$big"

# The same sample with Outlook's default encoding of data blocks
# ("compressible"), which most real files have: every block read is decoded.
enc=$dir/enc.pst
echo
echo "Writing the same sample with compressible encoding to $enc ..."
"$cli" sample "$enc" --size "$size" --seed 7 --encryption compressible >/dev/null
cat "$enc" >/dev/null
round=1
while [ "$round" -le "$runs" ]; do
    once enc-cp cp "$enc" "$out/enc.pst"
    once enc-copy "$cli" copy "$enc" "$out/enc.pst"
    [ "$round" -gt 1 ] || check "$out/enc.pst"
    once enc-remove "$cli" run --target "$out" --attachments remove "$enc"
    [ "$round" -gt 1 ] || check "$out/enc.pst"
    once enc-readpst readpst -q -D -o "$out" "$enc"
    round=$((round + 1))
done
echo "With compressible encoding:"
table enc- "cp copy remove readpst"
rm -f "$enc"

# grow LABEL COUNT PER FILE: one copy and one remove of FILE, timed once
# each, printed as time per unit: PER is "us/item" (COUNT items) or "s/GB"
# (COUNT gigabytes).
grow()
{
    label=$1
    units=$2
    per=$3
    file=$4
    rm -f "$dir/times"
    once copy "$cli" copy "$file" "$out/grow.pst"
    once remove "$cli" run --target "$out" --attachments remove "$file"
    awk -v l="$label" -v u="$units" -v per="$per" '{ t[$1] = $2; m[$1] = $3 }
        END { f = (per == "us/item" ? 1e6 : 1)
              printf "  %-22s copy %8.2f s (%8.2f %s)  remove %8.2f s (%8.2f %s)  peak %6.1f MiB\n",
                     l, t["copy"], f * t["copy"] / u, per, t["remove"], f * t["remove"] / u, per, (m["copy"] > m["remove"] ? m["copy"] : m["remove"]) / 1024 }' "$dir/times"
    rm -f "$file"
}

if [ "${BENCH_SCALE:-1}" = 1 ]; then
    echo
    echo "Growth with the number of items in one folder:"
    for n in ${BENCH_SCALE_ITEMS:-10000 50000 250000}; do
        "$cli" sample "$dir/items.pst" --folders 0 --messages "$n" --attachment-size 512 --seed 3 >/dev/null
        grow "$n items" "$n" us/item "$dir/items.pst"
    done
    echo "Growth with the size of the file:"
    for s in 134217728 $((size * 4)); do
        "$cli" sample "$dir/sized.pst" --size "$s" --seed 7 >/dev/null
        gb=$(stat -c %s "$dir/sized.pst" | awk '{ print $1 / 1e9 }')
        grow "$(stat -c %s "$dir/sized.pst") bytes" "$gb" s/GB "$dir/sized.pst"
    done
fi

[ "${BENCH_MEMORY:-1}" = 1 ] || exit 0
echo
echo "Memory with many items and with one large attachment:"
many=$dir/many.pst
peak "sample 250,000 messages" "$cli" sample "$many" --messages 250000 --folders 2 --attachment-size 512
peak "run remove (250,000)" "$cli" run --target "$out" --attachments remove "$many"
# Archive mode prepares many items ahead of the one it finishes.
peak "run archive (250,000)" "$cli" run --target "$out" --attachments archive "$many"
peak "copy (250,000)" "$cli" copy "$many" "$out/many.pst"
check "$out/many.pst" many
rm -f "$many"
# Seed 761 makes one message whose only attachment is a 1,083,821,200-byte JPEG.
huge=$dir/huge.pst
peak "sample 1 GiB attachment" "$cli" sample "$huge" --messages 1 --attachment-size 1073741824 --seed 761
peak "run remove (1 GiB)" "$cli" run --target "$out" --attachments remove "$huge"
peak "run archive (1 GiB)" "$cli" run --target "$out" --attachments archive "$huge"
peak "copy (1 GiB)" "$cli" copy "$huge" "$out/huge.pst"
[ "$over" -eq 0 ] || { echo "$over of the memory checks went over 64 MiB" >&2; exit 1; }
