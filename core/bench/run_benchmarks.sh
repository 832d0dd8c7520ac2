#!/usr/bin/env bash
# Runs the standard benchmark settings with the harness built in BUILD_DIR
# and appends one key=value line per run to BUILD_DIR/results.txt.
#   run_benchmarks.sh BUILD_DIR [first10k|whole|both]   (default both)
# Every run is capped in time (BENCH_TIMEOUT seconds, default 600) and in
# address space (BENCH_MEM_GB, default 8), one run at a time, so that a run
# that explodes is stopped instead of taking the machine.  BENCH_COUNTED=0
# skips the runs with work counters.
set -u
build=${1:?usage: run_benchmarks.sh BUILD_DIR [first10k|whole|both]}
mode=${2:-both}
data="$(cd "$(dirname "$0")/../.." && pwd)/../shared/data"
out="$build/results.txt"
timeout_s=${BENCH_TIMEOUT:-600}
mem_kb=$(( ${BENCH_MEM_GB:-8} * 1024 * 1024 ))
if [ ! -d "$data" ]; then
  echo "skipping the file benchmarks: $data is absent"
fi

# file minsup insSup pruningSup whole-or-cut: retail.dat at 0.002 and
# mushroom.dat at 0.3 grow too large for their whole files (RESULTS.md), so
# they run on their first 200 and 100 transactions only; the synthetic stream's
# "whole" is 200,000 transactions.
settings="
retail.dat 0.01 0.008 0.007 whole
retail.dat 0.002 0.0016 0.0014 200
T10I4D100K.dat 0.01 0.008 0.007 whole
T10I4D100K.dat 0.002 0.0016 0.0014 whole
mushroom.dat 0.3 0.24 0.21 100
synthetic 0.002 0.0016 0.0014 200000
"

run() {  # binary label input args...
  local bin=$1 label=$2
  shift 2
  local line
  line=$( (ulimit -v "$mem_kb"; timeout "$timeout_s" "$build/$bin" "$@" --label "$label") 2>&1)
  local rc=$?
  if [ $rc -ne 0 ]; then
    local status
    case $rc in
      124) status="timeout>${timeout_s}s" ;;
      3) status=refused ;;   # the line ends with outcome= and the reason
      4) status=error ;;
      *) status="crashed($rc)" ;;
    esac
    line="label=$label file=$(basename "$1") minsup=$2 args=$* status=$status $(echo "$line" | tail -n 1)"
  fi
  echo "$line" | tee -a "$out"
}

echo "$settings" | while read -r file minsup ins prune extent; do
  [ -z "$file" ] && continue
  if [ "$file" = synthetic ]; then input=synthetic; else input="$data/$file"; fi
  if [ "$input" != synthetic ] && [ ! -f "$input" ]; then
    echo "skipping $file: not in $data"
    continue
  fi
  for part in first10k whole; do
    [ "$mode" != both ] && [ "$mode" != "$part" ] && continue
    limit=()
    if [ "$part" = first10k ]; then
      [ "$extent" = whole ] || continue  # cut streams run once, as "whole"
      limit=(--limit 10000)
    elif [ "$extent" != whole ]; then
      limit=(--limit "$extent")
    fi
    run vardeck_bench "$part" "$input" "$minsup" "$ins" "$prune" "${limit[@]}"
    [ "${BENCH_COUNTED:-1}" = 1 ] && run vardeck_bench_counted "$part-counted" "$input" "$minsup" "$ins" "$prune" "${limit[@]}"
  done
done
