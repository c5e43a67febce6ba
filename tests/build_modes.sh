#!/usr/bin/env bash
# tests/build_modes.sh - builds Debug, Release and Release with -march=native,
# runs both programs with each, and compares standard output, the log (date and
# time of the stamp lines masked) and the twelve result files byte for byte;
# then the records of a sweep over models away from the defaults (both modes)
# and of fixed-mode models by each distribution method, the path of a
# transition whose wage moves, a table of firms by age, a model whose steps are
# split among workers and a simulated panel.
set -euo pipefail
cd "$(dirname "$0")/.."

modes=(release debug native)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for mode in "${modes[@]}"; do
  cmake --preset "$mode" >/dev/null || { echo "build modes: configuring $mode failed" >&2; exit 1; }
  cmake --build --preset "$mode" --target fixed_wage wage_equilibrium firmdyn >"$scratch/build-$mode.log" 2>&1 ||
    { cat "$scratch/build-$mode.log" >&2; echo "build modes: building $mode failed" >&2; exit 1; }
  for prog in fixed_wage wage_equilibrium; do
    dir="$scratch/$mode/$prog"
    mkdir -p "$dir/Output"
    (cd "$dir" && "$OLDPWD/build/$mode/apps/$prog" >stdout.txt)
    sed -E 's/started at [0-3][0-9]-[A-Z][a-z]{2}-[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  /started at <date> <time>/' \
      "$dir/Output/Logfile.txt" >"$dir/log.masked"
    rm "$dir/Output/Logfile.txt"
  done
  dir="$scratch/$mode/sweep"
  mkdir -p "$dir"
  for m in wage fixed; do
    "build/$mode/apps/firmdyn" sweep --mode "$m" --set wage_method=bracket --vary na=20,31 \
      --vary sigma=0.2:0.4:5 --vary alpha=0.6,0.7 --csv "$dir/$m.csv" --jobs 2
  done
  "build/$mode/apps/firmdyn" sweep --mode fixed --vary dist_method=iterate,grouped,solve \
    --vary na=20,31 --vary fire_cost=0,0.1 --vary rho=0.93,0.97 --csv "$dir/methods.csv" --jobs 2
  "build/$mode/apps/firmdyn" transition --set wage_method=bracket --policy hire_cost=0.5 \
    --csv "$dir/transition.csv" >/dev/null
  # Firms by age and a simulated panel, with costs of adjustment and an exit shock.
  "build/$mode/apps/firmdyn" solve --mode wage --set fire_cost=0.05 --out "$scratch/$mode/ages" \
    --ages "$dir/ages.csv" >/dev/null
  # A model whose steps are split among three workers.
  "build/$mode/apps/firmdyn" solve --mode fixed --set na=128 --set nl=300 --set fire_cost=0.1 \
    --out "$scratch/$mode/split" --csv "$dir/split.csv" --jobs 3 >/dev/null
  "build/$mode/apps/firmdyn" simulate --mode fixed --set exit_shock=0.5 --firms 3000 \
    --periods 20 --seed 5 --csv "$dir/panel.csv" --jobs 2
done

status=0
for mode in debug native; do
  for prog in fixed_wage wage_equilibrium sweep; do
    if diff -r "$scratch/release/$prog" "$scratch/$mode/$prog" >/dev/null; then
      echo "build modes: $prog $mode = release"
    else
      echo "build modes: $prog $mode differs from release:" >&2
      diff -rq "$scratch/release/$prog" "$scratch/$mode/$prog" >&2 || true
      status=1
    fi
  done
done
# The files must all be there: 12 result files, stdout and the masked log.
for prog in fixed_wage wage_equilibrium; do
  n=$(find "$scratch/release/$prog" -type f | wc -l)
  if [ "$n" -ne 14 ]; then echo "build modes: $prog left $n files, expected 14" >&2; status=1; fi
done
exit $status
