#!/usr/bin/env bash
# The two engines side by side on the benchmark files, each feed in its own
# process (so that peak RSS is the engine's own), one at a time, with the
# harness built in BUILD_DIR.  Writes BUILD_DIR/engines.md.
#   compare_engines.sh BUILD_DIR
# ENGINES_TIMEOUT (seconds, default 600) caps each feed.  Each engine runs
# as stream_miner() makes it, with its default budgets: a feed it refuses,
# an error and a crash are each printed as what they are, apart from a run
# stopped at the time limit.
set -u
build=${1:?usage: compare_engines.sh BUILD_DIR}
data="$(cd "$(dirname "$0")/../.." && pwd)/../shared/data"
out="$build/engines.md"
timeout_s=${ENGINES_TIMEOUT:-600}
if [ ! -d "$data" ]; then
  echo "skipping the engine comparison: $data is absent"
  exit 0
fi
field() { sed -n -E "s/.* $1=([^ ]+).*/\1/p" <<<"$2"; }
{
  echo "insSup and pruningSup: 0.8 and 0.7 minsup for the reference engine, 0.5 and 0.4375 minsup for the complete engine (their defaults in the R API)."
  echo
  echo "| file | minsup | engine | seconds | nodes at end | frequent | peak RSS MB |"
  echo "|---|---:|---|---:|---:|---:|---:|"
} > "$out"
while read -r file minsup; do
  [ -z "$file" ] && continue
  for engine in reference complete; do
    # Each engine at its own default insertion and pruning supports.
    if [ "$engine" = complete ]; then ins=0.5; prune=0.4375; else ins=0.8; prune=0.7; fi
    line=$(timeout "$timeout_s" "$build/vardeck_bench" "$data/$file" "$minsup" \
      "$(awk -v m="$minsup" -v f="$ins" 'BEGIN { print m * f }')" \
      "$(awk -v m="$minsup" -v f="$prune" 'BEGIN { print m * f }')" --engine "$engine" 2>/dev/null)
    rc=$?
    outcome=$(sed -n -E 's/.* outcome=(.*)$/\1/p' <<<"$line")
    case $rc in
      0) ;;
      124) echo "| $file | $minsup | $engine | > $timeout_s (stopped at the time limit) | | | |" >> "$out"; continue ;;
      3|4) echo "| $file | $minsup | $engine | $(field seconds "$line") ($outcome) | $(field nodes "$line") | | $(field peak_rss_mb "$line") |" >> "$out"; continue ;;
      *) echo "| $file | $minsup | $engine | crashed (exit status $rc$([ $rc -gt 128 ] && echo ", signal $((rc - 128))")) | | | |" >> "$out"; continue ;;
    esac
    echo "| $file | $minsup | $engine | $(field seconds "$line") | $(field nodes "$line") | $(field frequent "$line") | $(field peak_rss_mb "$line") |" >> "$out"
  done
done <<'SETTINGS'
retail.dat 0.01
T10I4D100K.dat 0.01
mushroom.dat 0.3
chess.dat 0.8
SETTINGS
cat "$out"
