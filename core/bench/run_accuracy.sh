#!/usr/bin/env bash
# Runs the accuracy settings with the harness built in BUILD_DIR and writes
# one markdown table per run to BUILD_DIR/accuracy.md (progress and errors of
# each run go to BUILD_DIR/accuracy-logs/).
#   run_accuracy.sh BUILD_DIR
# Every run is capped in time (ACCURACY_TIMEOUT seconds, default 900: the
# complete engine takes some 700 s over mushroom.dat), in address space
# (ACCURACY_MEM_GB, default 12: the exact counter of retail.dat at K = 3
# holds some 33 million itemsets, 3 GB) and in engine nodes
# (ACCURACY_MAX_NODES per engine, default 20 million; an engine that would
# pass it leaves the run, which the table notes), one run at a time.  The
# files come from ../shared/data beside the repository; runs on a file that
# is absent are skipped with a note.  The whole set takes about 45 minutes.
set -u
build=${1:?usage: run_accuracy.sh BUILD_DIR}
bin="$build/vardeck_accuracy"
root="$(cd "$(dirname "$0")/../.." && pwd)"
data="$root/../shared/data"
out="$build/accuracy.md"
logs="$build/accuracy-logs"
timeout_s=${ACCURACY_TIMEOUT:-900}
max_nodes=${ACCURACY_MAX_NODES:-20000000}
mem_kb=$(( ${ACCURACY_MEM_GB:-12} * 1024 * 1024 ))
if [ ! -x "$bin" ]; then
  echo "no harness at $bin: build the vardeck_accuracy target first" >&2
  exit 2
fi
mkdir -p "$logs"
rm -f "$logs"/*.log

# input minsup decay K every [options]: decay hH is a half-life of H
# transactions.  The reference engine is slow on the dense files, so there it
# runs on a prefix only, in a run of its own, while the complete engine takes
# the whole file.
settings="
retail.dat     0.01 0.999  3 10000 --engines all
retail.dat     0.01 h1000  3 10000 --engines all
retail.dat     0.01 h10000 3 10000 --engines all
T10I4D100K.dat 0.01 0.999  4 10000 --engines all
T10I4D100K.dat 0.01 h1000  4 10000 --engines all
T10I4D100K.dat 0.01 h10000 4 10000 --engines all
T10I4D100K.dat 0.005 0.998 4 10000 --engines all
retail.dat     0.005 0.9995 3 10000 --engines all
mushroom.dat   0.3  0.999  4 1000 --engines complete
mushroom.dat   0.3  0.999  4 1000 --engines reference --limit 2000
mushroom.dat   0.3  0.999  4 1000 --engines exact
mushroom.dat   0.3  h1000  4 1000 --engines complete
mushroom.dat   0.3  h1000  4 1000 --engines reference --limit 2000
mushroom.dat   0.3  h1000  4 1000 --engines exact
chess.dat      0.8  0.999  4 1000 --engines complete
chess.dat      0.8  0.999  4 100  --engines reference --limit 300
chess.dat      0.8  0.999  4 1000 --engines exact
chess.dat      0.8  h1000  4 1000 --engines complete
chess.dat      0.8  h1000  4 100  --engines reference --limit 300
chess.dat      0.8  h1000  4 1000 --engines exact
drift          0.05 0.999  3 1000 --engines all
drift          0.05 h1000  3 1000 --engines all
late-pair      0.1  0.999  3 500 --engines all
late-pair      0.1  h1000  3 500 --engines all
T10I4D100K.dat 0.01 1      3 2000 --limit 20000 --engines all
retail.dat     0.01 1      3 2000 --limit 20000 --engines all
"

{
  echo "# Accuracy of the stream engines"
  echo
  echo "Commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet 2>/dev/null || echo ' (with local changes)'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc 2>/dev/null || echo '?') cores."
  echo
  echo "Scored against exact decayed counts of every itemset of 1..K items, every EVERY"
  echo "transactions and at the end; insSup = 0.8 minsup, pruningSup = 0.7 minsup."
  echo "Recall and precision are per size k over the checkpoints where they are defined"
  echo "(– where never); *bounds hold* is the smallest share of reported itemsets whose"
  echo "exact count lies in [count - error, count] (tolerance 1e-9 total); *worst FP* is"
  echo "the smallest exact support / minsup among reported itemsets that are not frequent."
  echo "*Guaranteed* is the complete engine's report by its lower counts; the exact engine"
  echo "(tolerance 1e-6) is asked for itemsets of at most K items."
  echo
} > "$out"

if [ ! -d "$data" ]; then
  echo "The data folder $data is absent: only the synthetic streams run." | tee -a "$out"
  echo >> "$out"
fi

run=0
echo "$settings" | while read -r input minsup decay k every options; do
  [ -z "$input" ] && continue
  run=$((run + 1))
  path=$input
  if [ "$input" != drift ] && [ "$input" != late-pair ]; then
    path="$data/$input"
    if [ ! -f "$path" ]; then
      echo "skipping $input: not in $data"
      # (an absent folder is noted once, above)
      [ -d "$data" ] && printf '### %s: minsup %s, decay %s\n\nSkipped: %s is absent.\n\n' \
        "$input" "$minsup" "$decay" "$path" >> "$out"
      continue
    fi
  fi
  log="$logs/$(printf '%02d' "$run")-$input-$minsup-$decay.log"
  echo "run $run: $input $minsup $decay $k $every $options"
  # shellcheck disable=SC2086  # options are words
  table=$( (ulimit -v "$mem_kb"; timeout "$timeout_s" "$bin" "$path" "$minsup" "$decay" "$k" "$every" \
    --max-nodes "$max_nodes" $options) 2>"$log")
  rc=$?
  if [ $rc -eq 0 ]; then
    echo "$table" >> "$out"
    echo >> "$out"
  else
    status=$([ $rc -eq 124 ] && echo "timed out after ${timeout_s} s" || echo "failed (exit $rc)")
    printf '### %s: minsup %s, decay %s, K %s, every %s %s\n\n%s; the last progress: %s\n\n' \
      "$input" "$minsup" "$decay" "$k" "$every" "$options" "$status" \
      "$(tail -n 1 "$log" 2>/dev/null)" >> "$out"
    echo "  $status"
  fi
done
echo "report: $out"
