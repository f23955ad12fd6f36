#!/usr/bin/env bash
# The whole job, from process start to exit: `VestlaRozedu --headless --test-scan` scans
# 10 A4 colour pages at 300 dpi from SANE's test device (its document feeder), writes the
# PDF and ends. Prints each run's wall time and peak memory, then the median time.
#   bench/whole_job.sh <VestlaRozedu> [runs]      (build it with -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
exe=$(realpath "$1")
runs=${2:-6}
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The PDFs go to the private home too, so nothing is left behind.
export HOME=$home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp QT_QPA_PLATFORM=offscreen
export SANE_CONFIG_DIR=$root/data/sane-test
mkdir -m 700 "$home/run" "$home/tmp"
mkdir -p "$home/.config/Dornika"
# A port of its own; the feeder gives the test device's ten pages; the rest as installed
# (colour pages, JPEG quality 100).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$home/.config/Dornika/Vevara.conf" <<EOF
[2.0]
Port=$port
Resolution=300
TwainAutoFeed=1
EOF

python3 - "$exe" "$runs" <<'EOF'
import os, resource, statistics, subprocess, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
times = []
for run in range(runs):
    start = time.monotonic()
    done = subprocess.run([exe, "--headless", "--test-scan"], capture_output=True, text=True)
    took = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"run {run + 1} failed ({done.returncode}): {done.stderr[-500:]}")
    pdf = done.stdout.strip().splitlines()[-1]
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    pages = next((l.split()[-1] for l in info.splitlines() if l.startswith("Pages:")), "?")
    size = os.path.getsize(pdf) / 1e6
    # Peak of the largest child so far: each run is as big as the first, so it is the run's.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    times.append(took)
    print(f"run {run + 1}: {took:.2f} s, {pages} pages ({size:.0f} MB), peak RSS so far {peak:.0f} MiB")
print(f"median {statistics.median(times):.2f} s over {runs} runs")
EOF
