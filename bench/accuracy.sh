#!/usr/bin/env bash
# How often -auto names the right standard, on the Polish manual pages of
# manpages-pl, next to uchardet, enca and python3-chardet. Prints the table of
# docs/accuracy.md (Markdown) on standard output.
#
#   bench/accuracy.sh
#
# Needs: a C++20 compiler, python3 with python3-chardet, iconv, uchardet, enca,
# manpages-pl. What is measured and how: bench/accuracy.py.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
work=$(mktemp -d /tmp/zebulo-accuracy.XXXXXX)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -I"$repo/src" -o "$work/accuracy_guess" "$here/accuracy_guess.cpp" \
    "$repo/src/guess.cpp" "$repo/src/letters.cpp" "$repo/src/standards.cpp" "$repo/src/data.cpp" \
    "$repo"/src/kernels/*.cpp
/usr/bin/python3 "$here/accuracy.py" run "$work/accuracy_guess"
