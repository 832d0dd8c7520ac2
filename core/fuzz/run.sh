#!/usr/bin/env bash
# Runs the fuzzers built in build/fuzz (make fuzz-ci / make fuzz): fuzz_tree
# (operations on the tree) and fuzz_load (reading saved engines).  For each:
#   run.sh ci [SECONDS]    replay every kept input of its corpus, then a bounded
#                          run with a fixed seed (60 s by default) from a scratch
#                          copy of that corpus; the repository is not written to.
#   run.sh long [SECONDS]  the same replay, then an open-ended run (30 min by
#                          default) on all cores, growing build/fuzz/corpus-NAME.
# Prints "fuzz: N passed, N failed", counting each replayed input and each run.
set -u
cd "$(dirname "$0")/../.."
mode=${1:-ci}
# Each fuzzer with its kept inputs and its longest input: a few dozen tree
# operations of at most 12 items; a saved engine of a few dozen nodes.  The
# tree's kept inputs (corpus/) are the set-cover merge of a minute's run
# with seed 7 (fuzz_tree -set_cover_merge=1 core/fuzz/corpus RUN_DIR): every
# edge that run reached, in a few hundred short inputs.
fuzzers=(fuzz_tree fuzz_load)
declare -A corpus_of=([fuzz_tree]=core/fuzz/corpus [fuzz_load]=core/fuzz/corpus_load)
declare -A max_len_of=([fuzz_tree]=512 [fuzz_load]=4096)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p build/fuzz/artifacts

passed=0
failed=0
for name in "${fuzzers[@]}"; do
  fuzzer=build/fuzz/fuzz/$name
  corpus=${corpus_of[$name]}
  flags=(-max_len="${max_len_of[$name]}" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1)
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz: $fuzzer is missing (make fuzz-ci builds it)"
    failed=$((failed + 1))
    continue
  fi
  replayed=0
  bad=0
  for input in "$corpus"/*; do
    [ -f "$input" ] || continue
    replayed=$((replayed + 1))
    if "$fuzzer" "${flags[@]}" "$input" >build/fuzz/replay.log 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      bad=$((bad + 1))
      echo "fuzz: regression input $input fails:"
      tail -n 40 build/fuzz/replay.log
    fi
  done
  echo "fuzz: $name replayed $replayed regression inputs, $bad failed"

  if [ "$mode" = ci ]; then
    seconds=${2:-60}
    work=$(mktemp -d)
    cp "$corpus"/* "$work"/ 2>/dev/null
    run=("$fuzzer" "${flags[@]}" -seed=1 -max_total_time="$seconds"
         -artifact_prefix=build/fuzz/artifacts/ "$work")
  else
    seconds=${2:-1800}
    work=build/fuzz/corpus-$name
    mkdir -p "$work"
    cp -n "$corpus"/* "$work"/ 2>/dev/null
    jobs=$(nproc 2>/dev/null || echo 2)
    run=("$fuzzer" "${flags[@]}" -max_total_time="$seconds" -fork="$jobs"
         -artifact_prefix=build/fuzz/artifacts/ "$work")
  fi
  echo "fuzz: ${run[*]}"
  if "${run[@]}" >build/fuzz/run.log 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    tail -n 60 build/fuzz/run.log
    echo "fuzz: the failing input is in build/fuzz/artifacts/; once fixed, keep it in $corpus"
  fi
  [ "$mode" = ci ] && rm -rf "$work"
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
    build/fuzz/run.log
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
