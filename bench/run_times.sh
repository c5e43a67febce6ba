# bench/run_times.sh - whole-run wall time and peak memory of both programs,
# against floor_writer, which leaves the same bytes without computing.
#
#   bash bench/run_times.sh BUILD_DIR [RUNS]     (RUNS: argument, $RUNS, or 20)
# or cmake --build BUILD_DIR --target run_times. Every run starts in its own
# scratch folder (mktemp -d) with an empty Output; run_timer interleaves the
# runs and reports min and median wall time and the peak resident set.
# Afterwards the outputs are checked: each program's files against its floor
# and fixed_wage's against the reference data, stamp times masked.
set -euo pipefail

build=$(cd "${1:?usage: run_times.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-${RUNS:-20}}
here=$(cd "$(dirname "$0")" && pwd)
reference=$here/../tests/data/fixed_wage

timer=$build/bench/run_timer
floor=$build/bench/floor_writer
declare -A bin=([wage_equilibrium]=$build/apps/wage_equilibrium [fixed_wage]=$build/apps/fixed_wage)
for f in "$timer" "$floor" "${bin[@]}"; do
  [[ -x $f ]] || { echo "run_times: $f is missing; build first" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
args=()
for p in wage_equilibrium fixed_wage; do
  mkdir -p "$scratch/$p/Output" "$scratch/floor_$p/Output"
  args+=(-- "$p" "$scratch/$p" "${bin[$p]}")
  args+=(-- "floor_$p" "$scratch/floor_$p" "$floor" "$p")
done
results=$("$timer" "$runs" "${args[@]}")

cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
echo "machine: ${cpu:-unknown cpu}, $(nproc) cores available; $runs runs each"
echo
echo "| run | min ms | median ms | min / floor | median / floor | peak RSS MiB |"
echo "|---|---:|---:|---:|---:|---:|"
awk '
  { label[NR] = $1; mn[$1] = $2; md[$1] = $3; rss[$1] = $4 }
  END {
    for (i = 1; i <= NR; ++i) {
      l = label[i]; f = "floor_" l
      if (l ~ /^floor_/) { rmin = "1"; rmed = "1" }
      else { rmin = sprintf("%.2f", mn[l] / mn[f]); rmed = sprintf("%.2f", md[l] / md[f]) }
      printf "| %s | %.2f | %.2f | %s | %s | %.1f |\n", l, mn[l], md[l], rmin, rmed, rss[l] / 1024
    }
  }' <<<"$results"

# The stamp lines carry the date and time of the run; everything else must match.
mask() { sed -E 's/started at [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  /started at DD-Mon-YY HH:MM:SS  /' "$1"; }
files=(stdout.txt Output/Logfile.txt Output/W.txt Output/DecN.txt Output/DecX.txt Output/Mu.txt
  Output/tra.txt Output/sizedist.txt Output/ellgrid.txt Output/agrid.txt Output/Mu1.txt
  Output/NormMuSurv.txt Output/NormMuSurvN1.txt Output/MuEnt1st.txt)
same() {  # same DIR1 DIR2: every file equal, stamps masked
  local f
  for f in "${files[@]}"; do
    if ! cmp -s <(mask "$1/$f") <(mask "$2/$f"); then
      echo "run_times: $f differs between $1 and $2" >&2
      return 1
    fi
  done
}
status=0
echo
for p in wage_equilibrium fixed_wage; do
  [[ $(ls "$scratch/$p/Output" | wc -l) -eq 13 ]] || { echo "run_times: $p: not 13 files" >&2; status=1; }
  same "$scratch/$p" "$scratch/floor_$p" && echo "$p: the floor wrote the same bytes" || status=1
done
if [[ -d $reference ]]; then
  same "$reference" "$scratch/fixed_wage" && echo "fixed_wage: identical to the reference data" || status=1
fi
exit $status
