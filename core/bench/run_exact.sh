#!/usr/bin/env bash
# The exact engine's goals on the shared files, with the harness built in
# BUILD_DIR: each setting runs RUNS times (default 3, each in its own
# process, one at a time) and the table gives the median run (by its median
# query) in BUILD_DIR/exact.md; the raw lines go to BUILD_DIR/exact.txt.
#   run_exact.sh BUILD_DIR
set -u
build=${1:?usage: run_exact.sh BUILD_DIR}
bin="$build/vardeck_exact_bench"
root="$(cd "$(dirname "$0")/../.." && pwd)"
data="$root/../shared/data"
runs=${RUNS:-3}
out="$build/exact.md"
raw="$build/exact.txt"
if [ ! -d "$data" ]; then
  echo "skipping the exact engine benchmark: $data is absent"
  exit 0
fi
: > "$raw"
field() { sed -n -E "s/.* $1=([^ ]+).*/\1/p" <<<"$2"; }
{
  echo "# The exact engine, decay 0.999, tolerance 1e-6"
  echo
  echo "Commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC'), median of $runs runs."
  echo
  echo "| file | minsup | query every | queries | median query ms | largest query ms | whole file with queries s | feed M items/s | retained transactions | engine bytes / occurrence | RSS growth / occurrence | itemsets (most) |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
} > "$out"
# file minsup every
settings="
mushroom.dat 0.3 1000
chess.dat 0.8 500
retail.dat 0.01 1000
T10I4D100K.dat 0.01 1000
"
echo "$settings" | while read -r file minsup every; do
  [ -z "$file" ] && continue
  [ -f "$data/$file" ] || { echo "skipping $file: not in $data"; continue; }
  lines=()
  for _ in $(seq "$runs"); do
    line=$(timeout 600 "$bin" "$data/$file" "$minsup" --every "$every" 2>/dev/null)
    echo "$line" >> "$raw"
    lines+=("$line")
  done
  # The run with the median of the median query times.
  best=$(for l in "${lines[@]}"; do echo "$(field median_query_ms "$l") $l"; done | sort -n | sed -n "$(( (runs + 1) / 2 ))p" | cut -d' ' -f2-)
  printf '| %s | %s | %s | %s | %s | %s | %s | %.1f | %s | %s | %s | %s |\n' "$file" "$minsup" "$every" \
    "$(field queries "$best")" "$(field median_query_ms "$best")" "$(field max_query_ms "$best")" \
    "$(field whole_with_queries_s "$best")" "$(awk -v x="$(field items_per_second "$best")" 'BEGIN { print x / 1e6 }')" \
    "$(field retained "$best")" "$(field bytes_per_item "$best")" "$(field rss_per_item "$best")" \
    "$(field itemsets_most "$best")" >> "$out"
done
echo "report: $out"
