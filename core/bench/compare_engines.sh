#!/usr/bin/env bash
# The two engines side by side on the benchmark files, each feed in its own
# process (so that peak RSS is the engine's own), one at a time, with the
# harness built in BUILD_DIR.  Writes BUILD_DIR/engines.md.
#   compare_engines.sh BUILD_DIR
# ENGINES_TIMEOUT (seconds, default 600) caps each feed.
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
  echo "| file | minsup | engine | seconds | nodes at end | frequent | peak RSS MB |"
  echo "|---|---:|---|---:|---:|---:|---:|"
} > "$out"
while read -r file minsup; do
  [ -z "$file" ] && continue
  for engine in reference complete; do
    line=$(timeout "$timeout_s" "$build/vardeck_bench" "$data/$file" "$minsup" --engine "$engine" 2>/dev/null)
    if [ $? -ne 0 ] || [ -z "$line" ]; then
      echo "| $file | $minsup | $engine | > $timeout_s (stopped) | | | |" >> "$out"
      continue
    fi
    echo "| $file | $minsup | $engine | $(field seconds "$line") | $(field nodes "$line") | $(field frequent "$line") | $(field peak_rss_mb "$line") |" >> "$out"
  done
done <<'SETTINGS'
retail.dat 0.01
T10I4D100K.dat 0.01
mushroom.dat 0.3
chess.dat 0.8
SETTINGS
cat "$out"
