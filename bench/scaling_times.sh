# bench/scaling_times.sh - one process on every core: the 36,000-point fixed
# sweep on 1, 4, 8 and all workers, in interleaved rounds, and the control
# (busy_control: as many threads passing over a worker's bytes, over 16 KiB
# one load at a time, or over registers) at the same counts.
#
#   bash bench/scaling_times.sh BUILD_DIR [ROUNDS] [BYTES]
# ROUNDS (default 3) rounds, each every worker count once; BYTES (default
# 320 KiB) the control's buffer per thread. Each line: the round, the
# workers, wall and CPU seconds, CPU microseconds per point and the load
# average at the start (the host is shared: rounds under load say little).
# The files of every run are compared with the first's.
set -euo pipefail
build=$(cd "${1:?usage: scaling_times.sh BUILD_DIR [ROUNDS] [BYTES]}" && pwd)
rounds=${2:-3}
bytes=${3:-327680}
firmdyn=$build/apps/firmdyn
control=$build/bench/busy_control
for f in "$firmdyn" "$control"; do
  [[ -x $f ]] || { echo "scaling_times: $f is missing; build first" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cores=$(nproc)
counts="1 4 8 $cores"
points=36000

echo "| round | workers | wall s | CPU s | CPU us per point | load |"
echo "|---:|---:|---:|---:|---:|---:|"
for round in $(seq "$rounds"); do
  for jobs in $counts; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    rm -f "$scratch/s.csv"
    /usr/bin/time -f "%e %U %S" -o "$scratch/time" "$firmdyn" sweep --mode fixed \
      --vary cf=10:30:120 --vary sigma=0.2:0.3:300 --csv "$scratch/s.csv" --jobs "$jobs" 2>/dev/null
    read -r wall user sys <"$scratch/time"
    if [[ -f $scratch/first.csv ]]; then
      cmp -s "$scratch/s.csv" "$scratch/first.csv" || { echo "scaling_times: rows differ" >&2; exit 1; }
    else
      mv "$scratch/s.csv" "$scratch/first.csv"
    fi
    awk -v r="$round" -v j="$jobs" -v w="$wall" -v u="$user" -v s="$sys" -v n="$points" -v l="$load" \
      'BEGIN { printf "| %d | %d | %.2f | %.2f | %.0f | %s |\n", r, j, w, u + s, 1e6 * (u + s) / n, l }'
  done
done

echo
echo "Control, CPU microseconds per pass: $bytes bytes in vector lanes, 16 KiB one"
echo "load at a time, registers only:"
echo
for round in $(seq "$rounds"); do
  for threads in $counts; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "round $round, load $load: $("$control" vector "$threads" "$bytes" 40000)"
    echo "round $round, load $load: $("$control" scalar "$threads" 16384 400000)"
    echo "round $round, load $load: $("$control" vector "$threads" 0 40000)"
  done
done
