#!/bin/sh
# Times `pellicor-cli inspect --items` (which reads every folder, message,
# recipient table and attachment, hashing all attachment data) against
# pffexport and readpst reading the same file, and prints the ratios.
#
#   bench/inspect-vs-readers.sh [FILE.pst ...]
#
# Without arguments it takes the largest fixture. Each tool runs RUNS times
# (default 5); the best wall time counts. PELLICOR_CLI names the program
# (default build/bin/pellicor-cli). Not run in CI.
set -eu
cd "$(dirname "$0")/.."
cli=${PELLICOR_CLI:-build/bin/pellicor-cli}
runs=${RUNS:-5}
[ -x "$cli" ] || { echo "build $cli first (scripts/build)" >&2; exit 2; }
for tool in pffexport readpst; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-test-readers)" >&2; exit 2; }
done
if [ $# -eq 0 ]; then
  set -- "$(ls -S ../shared/fixtures/*.pst | head -n 1)"
fi
exec /usr/bin/python3 - "$cli" "$runs" "$@" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

cli, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def best(make_cmd):
    """Best wall time and best CPU time (user + system) over the runs."""
    walls, cpus = [], []
    for _ in range(runs):
        out = tempfile.mkdtemp(prefix="pellicor-bench-")
        try:
            cmd = make_cmd(out)
            before, start = os.times(), time.perf_counter()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            walls.append(time.perf_counter() - start)
            after = os.times()
            cpus.append(after.children_user + after.children_system - before.children_user - before.children_system)
        finally:
            shutil.rmtree(out, ignore_errors=True)
    return min(walls), max(min(cpus), 1e-3)

for path in files:
    size = os.path.getsize(path)
    ours = best(lambda out: [cli, "inspect", "--items", path])
    pff = best(lambda out: ["pffexport", "-q", "-t", os.path.join(out, "x"), path])
    rp = best(lambda out: ["readpst", "-q", "-D", "-o", out, path])
    print("%s (%.1f MB, best of %d; wall / CPU seconds)" % (os.path.basename(path), size / 1e6, runs))
    print("  inspect --items  %7.3f / %7.3f" % ours)
    for name, t in (("pffexport", pff), ("readpst", rp)):
        print("  %-15s  %7.3f / %7.3f   ratio inspect/%s: wall %.2f, CPU %.2f" % (
            name, t[0], t[1], name, ours[0] / t[0], ours[1] / t[1]))
PY
