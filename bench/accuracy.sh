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
# Each text is judged end to end on the program: right when
# `zebulo FILE /dev/stdout -auto -utf8` gives the same UTF-8 as the conversion
# from its true standard. ZEBULO=path/to/zebulo measures that build; otherwise
# the program is built here.
#
# Needs: CMake, a C++20 compiler, python3, iconv, uchardet, enca, manpages-pl and the
# manual pages of other languages (manpages-ru, -uk, -sr, -mk, -el, -ja, -zh,
# -cs, -hu, -de, -fr, -es, -it, -ro, -tr). What is measured and how:
# bench/corpus.py.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
work=$(mktemp -d /tmp/zebulo-accuracy.XXXXXX)
trap 'rm -rf "$work"' EXIT
zebulo=${ZEBULO:-}
if [ -z "$zebulo" ]; then
    cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/build" -j 4 --target zebulo >/dev/null
    zebulo=$work/build/zebulo
fi
/usr/bin/python3 "$here/corpus.py" product "$zebulo"
