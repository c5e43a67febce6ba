# bench/mpi_times.sh - a whole fixed-mode sweep under mpirun against one
# process with the same number of threads, and the bytes per row.
#
#   bash bench/mpi_times.sh BUILD_DIR [RUNS]     (RUNS: argument, $RUNS, or 3)
# For each ranks x threads the sweep (36,000 points, cf 10..30 x sigma
# 0.2..0.3) runs RUNS times under mpirun --bind-to none --mca pml ob1 (on one
# machine; UCX alone takes 0.2 s to start here), interleaved with one
# process of ranks x threads workers; the table gives the least wall time of
# each, the points per second and the ratio (one process over mpirun), and
# the ratio once the launcher's own cost (mpirun -n RANKS firmdyn params,
# which starts and ends the job with nothing to solve) is taken off. Every
# file is checked against the first one-process file.
set -euo pipefail

build=$(cd "${1:?usage: mpi_times.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-${RUNS:-3}}
firmdyn=$build/apps/firmdyn
mpirun=$(command -v mpirun) || { echo "mpi_times: no mpirun" >&2; exit 1; }
[[ -x $firmdyn ]] || { echo "mpi_times: $firmdyn is missing; build first" >&2; exit 1; }
launch=("$mpirun" --oversubscribe --bind-to none --mca pml ob1)
[[ $(id -u) -eq 0 ]] && launch+=(--allow-run-as-root)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
grid=(--mode fixed --vary cf=10:30:120 --vary sigma=0.2:0.3:300)
points=36000

seconds() {  # the wall time of a command, in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' 
}
least() { printf '%s\n' "$@" | sort -g | head -1; }

reference=$scratch/reference.csv
"$firmdyn" sweep "${grid[@]}" --csv "$reference" > /dev/null
echo "bytes per row: $(( ($(stat -c %s "$reference") - $(head -1 "$reference" | wc -c)) / points ))"
printf '%-16s %10s %10s %10s %10s %7s %10s %7s\n' "ranks x threads" "mpirun s" "points/s" \
  "one s" "points/s" "ratio" "launch s" "net"
for config in 1x12 2x6 4x3 8x1 3x4 4x2; do
  ranks=${config%x*} threads=${config#*x}
  many=() one=() idle=()
  for ((r = 0; r < runs; r++)); do
    idle+=("$(seconds "${launch[@]}" -n "$ranks" "$firmdyn" params)")
    rm -f "$scratch/many.csv" "$scratch/one.csv"
    many+=("$(seconds "${launch[@]}" -n "$ranks" "$firmdyn" sweep "${grid[@]}" \
      --csv "$scratch/many.csv" --jobs "$threads")")
    one+=("$(seconds "$firmdyn" sweep "${grid[@]}" --csv "$scratch/one.csv" \
      --jobs $((ranks * threads)))")
    cmp -s "$scratch/many.csv" "$reference" || { echo "mpi_times: $config: the file differs" >&2; exit 1; }
    cmp -s "$scratch/one.csv" "$reference" || { echo "mpi_times: one process: the file differs" >&2; exit 1; }
  done
  m=$(least "${many[@]}") o=$(least "${one[@]}") l=$(least "${idle[@]}")
  awk -v c="$config" -v m="$m" -v o="$o" -v l="$l" -v n="$points" \
    'BEGIN { printf "%-16s %10.3f %10.0f %10.3f %10.0f %7.2f %10.3f %7.2f\n",
             c, m, n / m, o, n / o, o / m, l, o / (m - l) }' 
done
