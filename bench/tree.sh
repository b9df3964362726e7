#!/usr/bin/env bash
# Makes the tree of the many-files row: small real texts cut from the Polish
# manual pages of Debian (manpages-pl), written in several standards, with CR
# LF line ends in some, "=XX" mails among them, ASCII texts cut from English
# manual pages, texts already in UTF-8, and binaries (message catalogues,
# gzip files, programs), in folders of about a hundred files.
#
#   bench/tree.sh FOLDER [TEXTS]     # TEXTS: how many Polish texts (2850)
set -euo pipefail
export LC_ALL=C
out=$1
want=${2:-2850}
[[ -d /usr/share/man/pl ]] || { echo "tree: manpages-pl is missing" >&2; exit 1; }
command -v qprint >/dev/null || { echo "tree: qprint is missing" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The Polish pages, decompressed (UTF-8), cut into pieces of 30 lines.
n=0
for page in $(find /usr/share/man/pl -type f -name '*.gz' | sort); do
    zcat "$page" >"$scratch/page" 2>/dev/null || continue
    split -l 30 -a 3 "$scratch/page" "$scratch/piece."
    for piece in "$scratch"/piece.*; do
        ((n < want)) || break
        folder=$out/pl$((n / 100))
        mkdir -p "$folder"
        base=$folder/$(basename "$page" .gz).$n
        case $((n % 10)) in
        0 | 1 | 2) iconv -f UTF-8 -t ISO-8859-2//TRANSLIT "$piece" >"$base.txt" 2>/dev/null || true ;;
        3 | 4) iconv -f UTF-8 -t CP1250//TRANSLIT "$piece" >"$base.txt" 2>/dev/null || true ;;
        5) iconv -f UTF-8 -t CP852//TRANSLIT "$piece" | sed 's/$/\r/' >"$base.txt" 2>/dev/null || true ;;
        6) iconv -f UTF-8 -t MAC-CENTRALEUROPE//TRANSLIT "$piece" | tr '\n' '\r' >"$base.txt" 2>/dev/null || true ;;
        7) iconv -f UTF-8 -t ISO-8859-2//TRANSLIT "$piece" 2>/dev/null | qprint -e >"$base.eml" || true ;;
        8) cp "$piece" "$base.txt" ;; # UTF-8 already
        9) iconv -f UTF-8 -t CP1250//TRANSLIT "$piece" >"$base.sh" 2>/dev/null || true ;;
        esac
        n=$((n + 1))
    done
    rm -f "$scratch"/piece.*
    ((n < want)) || break
done

# ASCII: pieces of English pages.
mkdir -p "$out/en"
k=0
mapfile -t english < <(find /usr/share/man/man1 -type f -name '*.gz' | sort)
for page in "${english[@]:0:120}"; do
    zcat "$page" 2>/dev/null >"$scratch/page" || true
    sed -n 1,60p "$scratch/page" | tr -cd '\11\12\40-\176' >"$out/en/$(basename "$page" .gz).$k.txt"
    k=$((k + 1))
done

# Binaries: message catalogues, gzip files, programs.
mkdir -p "$out/bin"
# (the catalogues of other converters left out: only their running times are
# compared)
mapfile -t mo < <(find /usr/share/locale/pl/LC_MESSAGES -name '*.mo' | grep -v -e dos2unix -e enca | sort)
for f in "${mo[@]:0:15}"; do cp "$f" "$out/bin/"; done
mapfile -t gz < <(find /usr/share/man/pl/man1 -name '*.gz' | sort)
for f in "${gz[@]:0:10}"; do cp "$f" "$out/bin/"; done
for p in ls cat cp mv rm sed grep tar; do cp "/usr/bin/$p" "$out/bin/$p" 2>/dev/null || true; done
find "$out" -type f | wc -l
