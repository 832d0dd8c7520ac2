#!/usr/bin/env bash
# Runs tools/leak_stream.R (a retail.dat stream through many trees created and
# collected) under valgrind, and fails if any definitely lost block was
# allocated from the package's shared object.  Needs the package installed in
# build/rlib (make install).
#   tools/check_leaks.sh [transactions] [trees]
set -u
cd "$(dirname "$0")/.."
n=${1:-1500}
trees=${2:-12}
export R_LIBS="$PWD/build/rlib${R_LIBS:+:$R_LIBS}"
if [ ! -f ../shared/data/retail.dat ] && [ -z "${VARDECK_RETAIL:-}" ]; then
  echo "leaks: SKIP, ../shared/data/retail.dat is absent"
  exit 0
fi
mkdir -p build
log=build/valgrind.log
R --vanilla -d "valgrind --leak-check=full --show-leak-kinds=definite --num-callers=40 \
  --log-file=$log" --slave -f tools/leak_stream.R --args "$n" "$trees"
status=$?
grep -E "definitely lost|indirectly lost|ERROR SUMMARY" "$log"
# Loss records whose allocation stack passes through vardeck.so.
ours=$(awk '/definitely lost in loss record/ { rec = 1; block = "" }
            rec { block = block "\n" $0 }
            rec && /^==[0-9]+== $/ { if (block ~ /vardeck\.so/) print block; rec = 0 }' "$log")
if [ "$status" -ne 0 ]; then
  echo "leaks: the stream under valgrind failed (status $status)"; exit 1
fi
if [ -n "$ours" ]; then
  echo "$ours"
  echo "leaks: definitely lost blocks allocated from vardeck.so"; exit 1
fi
echo "leaks: no definitely lost block from vardeck.so"
