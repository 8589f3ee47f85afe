#!/bin/sh
# Times a run that splits its new file by size against the same run without
# the split, on a synthetic mailbox, and shows the peak memory of each, how
# close each part comes to the size, and how far the plan's part sizes are
# from the real ones. Not part of the test suite: run it by hand on an
# otherwise idle machine.
#
#   bench/split-run.sh [SIZE_BYTES [PART_SIZE]]
#
#   SIZE_BYTES    content of the sample (default 1073741824)
#   PART_SIZE     --split-size (default 200M)
# Environment:
#   PELLICOR_CLI  program to time (default build/bin/pellicor-cli)
#   BENCH_DIR     an existing folder for the files (default: a new folder
#                 under /var/tmp, removed at the end); needs about 3 x SIZE_BYTES
#   BENCH_RUNS    rounds, each running both once (default 3)
set -eu
cd "$(dirname "$0")/.."
size="${1:-1073741824}"
part="${2:-200M}"
cli="${PELLICOR_CLI:-build/bin/pellicor-cli}"
runs="${BENCH_RUNS:-3}"
if [ -n "${BENCH_DIR:-}" ]; then
    dir="$BENCH_DIR/split-bench"
    mkdir "$dir"
else
    dir="$(mktemp -d /var/tmp/pellicor-split-bench.XXXXXX)"
fi
trap 'rm -rf "$dir"' EXIT
"$cli" sample "$dir/box.pst" --size "$size" --attachment-size 300000 >/dev/null
i=0
while [ "$i" -lt "$runs" ]; do
    for mode in whole split; do
        rm -rf "$dir/out" && mkdir "$dir/out"
        extra=""
        [ "$mode" = split ] && extra="--split-size $part"
        # shellcheck disable=SC2086
        /usr/bin/time -f "$mode: %e s, %M KiB peak" "$cli" run --target "$dir/out" --attachments archive $extra \
            "$dir/box.pst" >/dev/null
    done
    i=$((i + 1))
done
# The parts of the last split run against the size and the plan.
limit=$(printf '%s\n' "$part" | awk '{ n = $0 + 0; u = toupper(substr($0, length($0))); \
    if (u == "K") n *= 1024; if (u == "M") n *= 1048576; if (u == "G") n *= 1073741824; printf "%d", n }')
"$cli" inspect --plan --json --attachments archive --split-size "$part" "$dir/box.pst" >"$dir/plan.json"
/usr/bin/python3 - "$dir/out" "$dir/plan.json" "$limit" <<'EOF'
import json, os, sys
out, plan, limit = sys.argv[1], json.load(open(sys.argv[2])), int(sys.argv[3])
for p in plan["sources"][0]["parts"]:
    path = os.path.join(out, p["file_name"])
    real = os.path.getsize(path) if os.path.exists(path) else 0
    print("%-20s %11d bytes, %6.2f%% of the size; planned %11d (%+.1f%%)" % (
        p["file_name"], real, 100.0 * real / limit, p["estimated_size"],
        100.0 * (p["estimated_size"] - real) / real if real else 0))
EOF
