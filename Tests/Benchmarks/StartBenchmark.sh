#!/usr/bin/env bash
# How fast the editor shows its first frame, against the least a program of
# its framework needs to show the same art (karvell_start_reference, built in
# the same tree and configuration). Under a private Xvfb (1920 x 1080), the
# two are started alternately, N times each in one run, and each run is timed
# from just before the program is started to the moment it has drawn its
# first frame: both programs, given KARVELL_MK2_TRACE_STARTUP, print
# "First frame painted at <ms>" once their window and all its children have
# painted (the frame is then handed to the X server), with the processor time
# the whole process had used by then (all threads), which says more than the
# wall time on a busy machine. Prints both medians and their ratio, then the editor's resident memory after start and its share of
# a core while idle with the demo unit attached.
#   Tests/Benchmarks/StartBenchmark.sh [--runs N] [--idle-seconds S] [build folder]
# Defaults: 9 runs each, 10 s idle, build/release. The test command runs it briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=9
idle=10
build=$root/build/release
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --idle-seconds) idle=$2; shift 2 ;;
        *) build=$1; shift ;;
    esac
done
editor=$(realpath "$build/karvell-mk2-editor")
reference=$(realpath "$build/karvell_start_reference")
[[ -x $editor && -x $reference ]] || { echo "build karvell-mk2-editor and karvell_start_reference first"; exit 1; }

work=$(mktemp -d /tmp/karvell-start-XXXXXX)
xvfb=
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# A home of its own: the player's settings and demo unit are never touched,
# and no update check leaves the machine.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime KARVELL_MK2_UPDATE_URL=http://127.0.0.1:9/none
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

for _ in $(seq 20); do
    display=:$(( 200 + RANDOM % 300 ))
    [[ -e /tmp/.X11-unix/X${display#:} || -e /tmp/.X${display#:}-lock ]] && continue
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=$display
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break 2; sleep 0.1; done
    kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; xvfb=
done
[[ -n $xvfb ]] || { echo "no Xvfb display could be started"; exit 1; }

python3 - "$editor" "$reference" "$runs" "$idle" <<'PY'
import os, re, select, signal, statistics, subprocess, sys, time

editor, reference, runs, idle = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
env = dict(os.environ, KARVELL_MK2_TRACE_STARTUP="1")
marker = "First frame painted at "
ticks = os.sysconf("SC_CLK_TCK")

def start(command):
    return subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, bufsize=1)

def wait_for(process, text, limit=20.0):
    """Reads the program's output until a line holds `text`; returns that line."""
    deadline = time.time() + limit
    while time.time() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        line = process.stdout.readline()
        if line == "":
            break
        if text in line:
            return line
    stop(process)
    raise SystemExit(f"{process.args[0]} never printed '{text}'")

def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()

def first_frame_ms(command):
    """Wall time from the start to the first frame, and the processor time the program used for it."""
    t0 = time.time() * 1000.0
    process = start(command)
    try:
        line = wait_for(process, marker)
        painted = int(line.split(marker)[1].split()[0])
        cpu = re.search(r"processor (\d+) ms", line)
        return painted - t0, int(cpu.group(1)) if cpu else float("nan")
    finally:
        stop(process)

programs = {"editor": [editor, "--virtual-unit"], "reference": [reference]}
# One start of each first, untimed: the demo unit is made and the settings
# written, and both programs are in the page cache.
for command in programs.values():
    first_frame_ms(command)

times = {name: [] for name in programs}
cpu = {name: [] for name in programs}
for _ in range(runs):
    for name, command in programs.items():
        wall, used = first_frame_ms(command)
        times[name].append(wall)
        cpu[name].append(used)

for name in programs:
    print(f"{name:9} first frame: median {statistics.median(times[name]):6.1f} ms   runs "
          + " ".join(f"{t:.0f}" for t in times[name]))
    print(f"{name:9} processor time to it: median {statistics.median(cpu[name]):6.1f} ms")
ratio = statistics.median(times["editor"]) / statistics.median(times["reference"])
print(f"ratio editor / reference: {ratio:.2f} (processor time {statistics.median(cpu['editor']) / statistics.median(cpu['reference']):.2f})")

# Resident memory once started and the unit attached, then the share of a
# core while nothing changes.
def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime

def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

process = start(programs["editor"])
try:
    wait_for(process, "Accepted connection")
    time.sleep(2.0)  # the refresh of the unit ends
    rss = resident_kib(process.pid)
    before, t = cpu_ticks(process.pid), time.time()
    time.sleep(idle)
    used = (cpu_ticks(process.pid) - before) / ticks
    elapsed = time.time() - t
finally:
    stop(process)
print(f"editor resident memory after start: {rss / 1024:.1f} MB")
print(f"editor idle with the demo unit attached: {100.0 * used / elapsed:.1f} % of a core over {elapsed:.0f} s")
PY
