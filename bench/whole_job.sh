#!/usr/bin/env bash
# The whole job, from process start to exit, beside the pipeline that does the same work with
# the standard tools. `VestlaRozedu --headless --test-scan` scans 10 A4 colour pages at 300 dpi
# from SANE's test device (its document feeder), writes them as one PDF of JPEG pages at
# quality 100 and ends. The pipeline scans the same pages from the same device
# (`scanimage --batch`, PNM files), encodes each with `cjpeg -quality 100 -sample 1x1` (full
# chroma, as the program's JPEG pages from quality 90 up) and joins them with `img2pdf`.
# The runs alternate: the program's 10-page job, the pipeline, the program's 1-page job (the
# same settings from the flatbed); each side's time is the median of its runs. The peak
# memory (RSS) of every run of the program is its own, taken when it ends.
#   bench/whole_job.sh <VestlaRozedu> [runs]      (build it with -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
exe=$(realpath "$1")
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in scanimage cjpeg img2pdf pdfinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SANE_CONFIG_DIR=$root/data/sane-test QT_QPA_PLATFORM=offscreen
# A home for each job of the program, each with a port of its own; the PDFs go there too, so
# nothing is left behind. The feeder gives the test device's ten pages, the flatbed one; the
# rest as installed (colour pages, JPEG quality 100).
for job in 10 1; do
  home=$work/home$job
  mkdir -p "$home/.config/Dornika"
  mkdir -m 700 "$home/run" "$home/tmp"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$home/.config/Dornika/Vevara.conf" <<EOF
[2.0]
Port=$port
Resolution=300
TwainAutoFeed=$([ "$job" = 10 ] && echo 1 || echo 0)
EOF
done

python3 - "$exe" "$runs" "$work" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
exe, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def run(argv, env, out):
    """Runs argv to its end; its wall time and its own peak RSS in MiB."""
    with open(out, "w") as stdout, open(out + ".err", "w") as stderr:
        start = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr)
        _, status, usage = os.wait4(process.pid, 0)
        took = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed ({process.returncode}): {open(out + '.err').read()[-500:]}")
    return took, usage.ru_maxrss / 1024

def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    return next((int(l.split()[-1]) for l in info.splitlines() if l.startswith("Pages:")), 0)

def program(job):
    home = f"{work}/home{job}"
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME="", XDG_RUNTIME_DIR=f"{home}/run",
               TMPDIR=f"{home}/tmp")
    took, peak = run([exe, "--headless", "--test-scan"], env, f"{work}/out{job}")
    pdf = open(f"{work}/out{job}").read().strip().splitlines()[-1]
    return took, peak, pdf

# The device as the program sets it: feeder, colour, 8 bits, 300 dpi, A4 from the corner.
PIPELINE = r'''
set -e
mkdir "$1" && cd "$1"
scanimage -d test:0 --source "Automatic Document Feeder" --mode Color --depth 8 \
  --resolution 300 -l 0 -t 0 -x 210 -y 297 --format=pnm --batch=page%d.pnm 2>/dev/null
n=$(ls page*.pnm | wc -l)
[ "$n" -eq 10 ] || { echo "scanimage gave $n pages" >&2; exit 1; }
for i in $(seq 1 "$n"); do
  cjpeg -quality 100 -sample 1x1 -outfile "page$i.jpg" "page$i.pnm"
done
img2pdf -o document.pdf $(for i in $(seq 1 "$n"); do echo "page$i.jpg"; done)
'''

def pipeline():
    folder = f"{work}/pipeline"
    took, _ = run(["bash", "-c", PIPELINE, "pipeline", folder], dict(os.environ),
                  f"{work}/pipeline.out")
    return took, f"{folder}/document.pdf"

times = {"10": [], "pipeline": [], "1": []}
peaks = {"10": [], "1": []}
for round in range(1, runs + 1):
    took, peak, pdf = program(10)
    times["10"].append(took); peaks["10"].append(peak)
    line = f"round {round}: program 10 pages {took:.2f} s ({pages(pdf)} pages, " \
           f"{os.path.getsize(pdf) / 1e6:.0f} MB, peak {peak:.0f} MiB)"
    os.remove(pdf)
    took, pdf = pipeline()
    times["pipeline"].append(took)
    line += f", pipeline {took:.2f} s ({pages(pdf)} pages, {os.path.getsize(pdf) / 1e6:.0f} MB)"
    # Its files are not kept on disk (nor is the program's PDF): the disk's writing them
    # would slow the runs that follow.
    shutil.rmtree(os.path.dirname(pdf))
    took, peak, pdf = program(1)
    times["1"].append(took); peaks["1"].append(peak)
    line += f", program 1 page {took:.2f} s (peak {peak:.0f} MiB)"
    os.remove(pdf)
    print(line, flush=True)

median = {k: statistics.median(v) for k, v in times.items()}
peak = {k: statistics.median(v) for k, v in peaks.items()}
print(f"median of {runs}: program {median['10']:.2f} s, pipeline {median['pipeline']:.2f} s, "
      f"ratio {median['10'] / median['pipeline']:.2f}")
print(f"peak RSS, median (largest): 10 pages {peak['10']:.0f} MiB ({max(peaks['10']):.0f}), "
      f"1 page {peak['1']:.0f} MiB ({max(peaks['1']):.0f}), ratio {peak['10'] / peak['1']:.2f}")
print(f"one page alone: {median['1']:.2f} s; each further page: "
      f"{(median['10'] - median['1']) / 9 * 1000:.0f} ms")
EOF
