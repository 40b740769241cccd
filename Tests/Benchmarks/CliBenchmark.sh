#!/usr/bin/env bash
# The command-line tool against the demo unit with every reply held 1 ms:
#   1. a batch of 50 get/set lines costs one refresh plus the lines' own
#      exchanges (at most 1.2 times the link's time for them), compared with
#      the same 50 commands as separate invocations;
#   2. `watch` keeps up with 1,000 reports a second, using under 10 % of a
#      core, with flat memory.
# Needs hyperfine and python3.
#   Tests/Benchmarks/CliBenchmark.sh [build/release/karvell-mk2]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${1:-$root/build/release/karvell-mk2}")
latency_us=1000
watch_seconds=10

work=$(mktemp -d)
watcher=
cleanup() {
    [[ -n $watcher ]] && kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state" HOME="$work/home"
cd "$work"
unit=(--virtual-unit-state "$work/unit" --virtual-unit-latency-us "$latency_us")

# --- 1. batch against separate invocations ------------------------------------------------------
parameters=(GateThreshold EchoDelay ReverbDecay AmpLevel MainLevel)
values=("-60 dB" "400 ms" "50 %" "-6 dB" "-3 dB")
: >fifty.txt
: >separate.sh
for ((i = 0; i < 25; i++)); do
    p=${parameters[i % 5]}
    printf 'get %s\nset %s "%s"\n' "$p" "$p" "${values[i % 5]}" >>fifty.txt
    printf '%q %s get %s >/dev/null\n%q %s set %s %q\n' "$program" "${unit[*]}" "$p" "$program" "${unit[*]}" "$p" "${values[i % 5]}" >>separate.sh
done
echo "get EchoDelay" >one.txt
[[ $(wc -l <fifty.txt) -eq 50 && $(wc -l <separate.sh) -eq 50 ]]

"$program" "${unit[@]}" info >/dev/null # the demo unit's records exist before timing starts
hyperfine --warmup 2 --runs 15 --style basic --export-json times.json \
    -n one-line "$program ${unit[*]} batch one.txt" \
    -n batch-50 "$program ${unit[*]} batch fifty.txt" \
    -n separate-50 "bash separate.sh" >hyperfine.log

# Packets the unit received, and how many of them were parameter changes it does not answer.
packets() { "$program" "${unit[@]}" --verbose batch "$1" 2>&1 >/dev/null | sed -n 's/.*Demo unit: \([0-9]*\) packets received, \([0-9]*\) of them.*/\1 \2/p'; }
read -r one_packets one_sets < <(packets one.txt)
read -r fifty_packets fifty_sets < <(packets fifty.txt)

python3 - "$latency_us" "$one_packets" "$one_sets" "$fifty_packets" "$fifty_sets" <<'EOF'
import json, sys
latency = int(sys.argv[1]) / 1e6
one_packets, one_sets, fifty_packets, fifty_sets = map(int, sys.argv[2:6])
t = {r['command']: r for r in json.load(open('times.json'))['results']}
one, fifty, separate = (t[n]['mean'] for n in ('one-line', 'batch-50', 'separate-50'))
line_packets = fifty_packets - one_packets           # what the 50 lines sent
answered = line_packets - (fifty_sets - one_sets)    # of them, requests the unit answers
link = line_packets * latency                        # the link's pace: one 1 ms frame per packet
lines = fifty - one
print(f"refresh-only batch (1 get line): {one * 1e3:7.1f} ms  ({one_packets} packets)")
print(f"batch of 50 get/set lines:       {fifty * 1e3:7.1f} ms  ({fifty_packets} packets)")
print(f"  the 50 lines themselves:       {lines * 1e3:7.1f} ms for {line_packets} packets ({answered} answered, "
      f"{line_packets - answered} parameter changes); budget 1.2 x {link * 1e3:.1f} ms = {1.2 * link * 1e3:.1f} ms")
print(f"50 separate invocations:         {separate * 1e3:7.1f} ms  ({separate / fifty:.1f} x the batch)")
ok = lines <= 1.2 * link
print("batch:", "PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
EOF

# --- 2. watch at 1,000 reports a second -----------------------------------------------------------
reports=$(((watch_seconds + 3) * 1000))
printf 'sleep 200\nburst EchoDelay %d 0.001 1.365 1000\nsleep 500\nunplug\n' "$reports" >player.txt
"$program" "${unit[@]}" --virtual-unit-script player.txt --json watch >watch.jsonl 2>watch.err &
watcher=$!
sleep 1.5 # attached and reporting
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$watcher/stat"; }
# The demo unit's simulated player: the unit's own work, which a real unit does on its own processor.
player_cpu() {
    for task in /proc/$watcher/task/*; do
        [[ $(cat "$task/comm") == demo-player ]] && awk '{ print $14 + $15 }' "$task/stat"
    done
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$watcher/status"; }
lines() { wc -l <watch.jsonl; }
cpu0=$(cpu) player0=$(player_cpu) lines0=$(lines) start=$(date +%s.%N)
samples=()
for ((s = 0; s < watch_seconds; s++)); do
    samples+=("$(rss)")
    sleep 1
done
cpu1=$(cpu) player1=$(player_cpu) lines1=$(lines) end=$(date +%s.%N)
samples+=("$(rss)")
wait "$watcher" && status=0 || status=$?
watcher=

python3 - "$ticks" "$cpu0" "$cpu1" "$start" "$end" "$lines0" "$lines1" "$status" "$reports" "$player0" "$player1" "${samples[@]}" <<'EOF'
import json, sys
ticks, cpu0, cpu1 = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
start, end = float(sys.argv[4]), float(sys.argv[5])
lines0, lines1, status, reports = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
player = (int(sys.argv[11]) - int(sys.argv[10])) / ticks
rss = [int(v) for v in sys.argv[12:]]
seconds = end - start
cpu = (cpu1 - cpu0) / ticks / seconds
events = [json.loads(l) for l in open('watch.jsonl')]
last = [e for e in events if e.get('name') == 'EchoDelay'][-1]
print(f"watch over {seconds:.1f} s: {(lines1 - lines0) / seconds:.0f} lines/s printed for 1000 reports/s, "
      f"CPU {100 * cpu:.1f} % of a core for the whole process, {100 * (cpu - player / seconds):.1f} % without the demo "
      f"unit's simulated player")
print(f"  VmRSS {rss[0]} kB at the start, {rss[-1]} kB at the end, {min(rss)}-{max(rss)} kB over {len(rss)} samples")
print(f"  {len(events)} lines for {reports} reports; last EchoDelay {last['value']} ({last['text']}); exit status {status}")
ok = cpu < 0.10 and max(rss) - min(rss) < 1024 and abs(last['value'] - 1.365) < 1e-6 and status == 1
print("watch:", "PASS" if ok else "FAIL")
sys.exit(0 if ok else 1)
EOF
