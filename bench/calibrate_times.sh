# bench/calibrate_times.sh - time and evaluations of the calibration's
# identification case: the statistics of a known model (fixed mode, rho 0.935,
# sigma 0.26) as targets, a search from the defaults with rho and sigma free,
# then with cf free too; on one worker and on every core; then the same with
# standard errors of 1 % on the targets, so that the inference (4 solves per
# free parameter) follows the search.
#
#   bash bench/calibrate_times.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: calibrate_times.sh BUILD_DIR}" && pwd)
firmdyn=$build/apps/firmdyn
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

"$firmdyn" solve --mode fixed --set rho=0.935 --set sigma=0.26 --out known --csv known.csv >/dev/null
targets=()
with_se=()
for stat in exitrate avgemp VarG Correlation; do
  col=$(head -n 1 known.csv | tr ',' '\n' | grep -n "^$stat\$" | cut -d: -f1)
  value=$(sed -n 2p known.csv | cut -d, -f"$col")
  targets+=(--target "$stat=$value")
  with_se+=(--target "$stat=$value~$(awk -v v="$value" 'BEGIN { printf "%.6g", (v < 0 ? -v : v) / 100 }')")
done

cores=$(nproc)
echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1), $cores cores"
echo
echo "| free | workers | time s | evaluations | loss | rho | sigma |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for free in "rho=0.9:0.96 sigma=0.2:0.3" "rho=0.9:0.96 sigma=0.2:0.3 cf=10:30"; do
  args=()
  for f in $free; do args+=(--free "$f"); done
  for jobs in 1 "$cores"; do
    out=$("$firmdyn" calibrate --mode fixed "${args[@]}" "${targets[@]}" --jobs "$jobs" --out c.conf)
    secs=$(sed -n 's/^evaluations [0-9]* in \([0-9.]*\) s.*/\1/p' <<<"$out")
    evals=$(sed -n 's/^evaluations \([0-9]*\) in.*/\1/p' <<<"$out")
    loss=$(sed -n 's/^loss \([^ ,]*\).*/\1/p' <<<"$out")
    rho=$(sed -n 's/^rho = //p' c.conf)
    sigma=$(sed -n 's/^sigma = //p' c.conf)
    echo "| $(sed -E "s/=[^ ]*//g" <<<"$free") | $jobs | $secs | $evals | $loss | $rho | $sigma |"
  done
done

echo
echo "With standard errors (the inference after the search):"
echo
echo "| free | workers | time s | evaluations |"
echo "|---|---:|---:|---:|"
for free in "rho=0.9:0.96 sigma=0.2:0.3" "rho=0.9:0.96 sigma=0.2:0.3 cf=10:30"; do
  args=()
  for f in $free; do args+=(--free "$f"); done
  for jobs in 1 "$cores"; do
    out=$("$firmdyn" calibrate --mode fixed "${args[@]}" "${with_se[@]}" --jobs "$jobs" --out c.conf)
    secs=$(sed -n 's/^evaluations [0-9]* in \([0-9.]*\) s.*/\1/p' <<<"$out")
    evals=$(sed -n 's/^evaluations \([0-9]*\) in.*/\1/p' <<<"$out")
    echo "| $(sed -E "s/=[^ ]*//g" <<<"$free") | $jobs | $secs | $evals |"
  done
done
