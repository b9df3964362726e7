#!/usr/bin/env bash
# How often -auto names the right standard, on held-out texts of many kinds
# made from Debian's manual pages and message catalogues (Polish in all nine
# candidates, UTF-8 with other scripts and in other languages, Czech, Slovak
# and Hungarian in three pages, German, French and Spanish in Latin-1, ASCII,
# random bytes), next to uchardet and enca. Prints the table of
# docs/accuracy.md (Markdown) on standard output.
#
#   bench/accuracy.sh
#
# Needs: a C++20 compiler, python3, iconv, uchardet, enca, manpages-pl and the
# manual pages of other languages (manpages-ru, -uk, -sr, -mk, -el, -ja, -zh,
# -cs, -hu, -de, -fr, -es, -it, -ro, -tr). What is measured and how:
# bench/corpus.py.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
work=$(mktemp -d /tmp/zebulo-accuracy.XXXXXX)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 -I"$repo/src" -o "$work/accuracy_guess" "$here/accuracy_guess.cpp" \
    "$repo/src/guess.cpp" "$repo/src/letters.cpp" "$repo/src/standards.cpp" "$repo/src/data.cpp" \
    "$repo"/src/kernels/*.cpp
/usr/bin/python3 "$here/corpus.py" run "$work/accuracy_guess"
