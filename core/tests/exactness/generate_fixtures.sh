#!/usr/bin/env bash
# Regenerates core/tests/exactness/fixtures.txt from the tree as first written
# (commit 59197a5, the straightforward implementation every later version must
# match bit for bit).  Needs ../shared/data beside the repository.
#   core/tests/exactness/generate_fixtures.sh [STREAM...]
# With stream names only those are run, and their lines replace theirs in
# fixtures.txt.  The first implementation is slow: retail.dat's first 10,000
# transactions take it hours (BASELINE.md).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
commit=${VARDECK_BASELINE_COMMIT:-59197a5}
data="$repo/../shared/data"
[ -d "$data" ] || { echo "cannot generate: $data is absent" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$repo" archive "$commit" src | tar -x -C "$work"
${CXX:-g++} -std=c++17 -O2 -ffp-contract=off -I"$work/src" -I"$here" \
  "$here/generate_fixtures.cpp" "$work"/src/trie_*.cpp "$work/src/memory_limits.cpp" \
  -o "$work/generate_fixtures"
"$work/generate_fixtures" "$data" "$@" > "$work/new.txt"
fixtures="$here/fixtures.txt"
{
  echo "# Exactness fixtures from commit $(git -C "$repo" rev-parse --short "$commit"), made by generate_fixtures.sh."
  echo "# stream transactions nodes frequent tree-hash listing-hash frequent-hash | first itemsets {items}:count/err"
  if [ $# -gt 0 ] && [ -f "$fixtures" ]; then
    # keep the other streams' lines
    grep -v '^#' "$fixtures" | awk -v names="$*" 'BEGIN { n = split(names, a, " "); for (i = 1; i <= n; i++) drop[a[i]] = 1 } !($1 in drop)'
  fi
  cat "$work/new.txt"
} > "$fixtures.new"
mv "$fixtures.new" "$fixtures"
echo "wrote $here/fixtures.txt"
