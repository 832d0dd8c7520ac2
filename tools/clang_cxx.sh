#!/usr/bin/env bash
# Prints the clang C++ compiler to build the fuzzers with: clang++ when it is
# on the PATH, else the newest versioned one (clang++-18, clang++-14, ...);
# nothing when there is none.
if command -v clang++ >/dev/null 2>&1; then
  echo clang++
  exit 0
fi
compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n 1
