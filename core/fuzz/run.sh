#!/usr/bin/env bash
# Runs the tree fuzzer built in build/fuzz (make fuzz-ci / make fuzz).
#   run.sh ci [SECONDS]    replay every input of core/fuzz/corpus, then a bounded
#                          run with a fixed seed (60 s by default) from a scratch
#                          copy of that corpus; the repository is not written to.
#   run.sh long [SECONDS]  the same replay, then an open-ended run (30 min by
#                          default) on all cores, growing build/fuzz/corpus.
# Prints "fuzz: N passed, N failed", counting each replayed input and the run.
set -u
cd "$(dirname "$0")/../.."
mode=${1:-ci}
fuzzer=build/fuzz/fuzz/fuzz_tree
corpus=core/fuzz/corpus
# -max_len keeps inputs to at most a few dozen operations of at most 12 items.
flags=(-max_len=512 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ ! -x "$fuzzer" ]; then
  echo "fuzz: $fuzzer is missing (make fuzz-ci builds it)"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
for input in "$corpus"/*; do
  [ -f "$input" ] || continue
  if "$fuzzer" "${flags[@]}" "$input" >build/fuzz/replay.log 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz: regression input $input fails:"
    tail -n 40 build/fuzz/replay.log
  fi
done
echo "fuzz: replayed $((passed + failed)) regression inputs, $failed failed"

mkdir -p build/fuzz/artifacts
if [ "$mode" = ci ]; then
  seconds=${2:-60}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$corpus"/* "$work"/ 2>/dev/null
  run=("$fuzzer" "${flags[@]}" -seed=1 -max_total_time="$seconds"
       -artifact_prefix=build/fuzz/artifacts/ "$work")
else
  seconds=${2:-1800}
  mkdir -p build/fuzz/corpus
  cp -n "$corpus"/* build/fuzz/corpus/ 2>/dev/null
  jobs=$(nproc 2>/dev/null || echo 2)
  run=("$fuzzer" "${flags[@]}" -max_total_time="$seconds" -fork="$jobs"
       -artifact_prefix=build/fuzz/artifacts/ build/fuzz/corpus)
fi
echo "fuzz: ${run[*]}"
if "${run[@]}" >build/fuzz/run.log 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  tail -n 60 build/fuzz/run.log
  echo "fuzz: the failing input is in build/fuzz/artifacts/; once fixed, keep it in $corpus"
fi
grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
  build/fuzz/run.log
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
