#!/usr/bin/env bash
# The feeds of bench/BASELINE.md (the starts of the files the first
# implementation could finish) and the whole files, with the harness built
# in BUILD_DIR: each plain run REPEAT times (default 3, for the median the
# tables report; this machine class is noisy), then once counted.  One
# key=value line per run goes to BUILD_DIR/compare.txt.
#   compare_runs.sh BUILD_DIR
set -u
build=${1:?usage: compare_runs.sh BUILD_DIR}
data="$(cd "$(dirname "$0")/../.." && pwd)/../shared/data"
out="$build/compare.txt"
repeat=${REPEAT:-3}
: > "$out"
if [ ! -d "$data" ]; then
  echo "skipping: $data is absent"
  exit 0
fi
run() {  # binary label args...
  local bin=$1 label=$2
  shift 2
  (ulimit -v $((8 * 1024 * 1024)); timeout "${BENCH_TIMEOUT:-600}" "$build/$bin" "$@" --label "$label") >> "$out" 2>&1 ||
    echo "label=$label args=$* status=failed-or-timeout" >> "$out"
}
# label file minsup insSup pruningSup limit (-1: whole)
settings="
first1k retail.dat 0.01 0.008 0.007 1000
first10k retail.dat 0.01 0.008 0.007 10000
whole retail.dat 0.01 0.008 0.007 -1
first200 retail.dat 0.002 0.0016 0.0014 200
first10k T10I4D100K.dat 0.01 0.008 0.007 10000
whole T10I4D100K.dat 0.01 0.008 0.007 -1
first1k T10I4D100K.dat 0.002 0.0016 0.0014 1000
first10k T10I4D100K.dat 0.002 0.0016 0.0014 10000
whole T10I4D100K.dat 0.002 0.0016 0.0014 -1
first100 mushroom.dat 0.3 0.24 0.21 100
first10k synthetic 0.002 0.0016 0.0014 10000
whole synthetic 0.002 0.0016 0.0014 200000
"
echo "$settings" | while read -r label file minsup ins prune limit; do
  [ -z "$label" ] && continue
  if [ "$file" = synthetic ]; then input=synthetic; else input="$data/$file"; fi
  args=("$input" "$minsup" "$ins" "$prune")
  [ "$limit" != -1 ] && args+=(--limit "$limit")
  for _ in $(seq "$repeat"); do run vardeck_bench "$label" "${args[@]}"; done
  run vardeck_bench_counted "$label-counted" "${args[@]}"
done
echo "done: $out"
