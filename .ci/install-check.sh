#!/usr/bin/env bash
# Builds zebulo, installs it into a temporary prefix and checks what was
# installed: the binary, the man page, the bash completion; then builds the
# Debian package, checks its contents and runs the binary unpacked from it.
#
# Needs, besides cmake and g++ (apt):
#   man-db groff-base bash-completion dpkg-dev
#
# Run from the repository root: bash .ci/install-check.sh
set -euo pipefail

build=build-install-check
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log

fail() {
    echo "install-check: FAILED: $*" >&2
    exit 1
}

# Runs a command with its output in $log; shows the output if it fails.
quiet() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "$*"
    fi
}

# The man page must render without a single warning, with and without UTF-8.
check_man() {
    local page=$1 loc err
    for loc in C.UTF-8 C; do
        err=$(LC_ALL=$loc MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
            fail "man -l $page"
        [[ -z $err ]] || fail "man warnings for $page ($loc):"$'\n'"$err"
    done
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'Nie moge usunac pliku roboczego' ||
        fail "$page does not render its text"
}

# Runs a zebulo binary: a conversion to a file, one in place, and -h.
check_binary() {
    local z=$1 dir
    dir=$(mktemp -d "$work/run.XXXXXX")
    printf 'Za\xbf\xf3\xb3\xe6 \xb9\x9c\xa5\x8c\r\n' >"$dir/in.txt"
    "$z" "$dir/in.txt" "$dir/out.txt" -win -isolatin -LF >"$log" || fail "$z: conversion, status $?"
    [[ ! -s $log ]] || fail "$z: conversion printed: $(cat "$log")"
    printf 'Za\xbf\xf3\xb3\xe6 \xb1\xb6\xa1\xa6\n' | cmp -s - "$dir/out.txt" ||
        fail "$z: wrong result of -win -isolatin -LF"

    (cd "$dir" && "$z" out.txt -isolatin -bez >"$log") || fail "$z: in-place conversion"
    [[ $(cat "$dir/out.txt") == 'Zazolc asAS' ]] || fail "$z: wrong in-place result"
    compgen -G "$dir/conv*" >/dev/null && fail "$z: work file left behind"

    "$z" -h >"$log" || fail "$z -h: status $?"
    grep -q '^-isolatin - ISO Latin 2$' "$log" || fail "$z -h: no help text"
    rm -rf "$dir"
}

# The installed completion is found by bash-completion from XDG_DATA_DIRS and
# offers -isolatin after -is and after -IS.
check_completion() {
    local share=$1
    XDG_DATA_DIRS=$share bash --norc --noprofile -c '
        set -u
        source /usr/share/bash-completion/bash_completion
        __load_completion zebulo || { echo "completion not found"; exit 1; }
        complete -p zebulo | grep -q -- "-F _zebulo" || { echo "not bound to zebulo"; exit 1; }
        for word in -is -IS; do
            COMP_LINE="zebulo letter.txt $word"
            COMP_POINT=${#COMP_LINE}
            COMP_WORDS=(zebulo letter.txt "$word")
            COMP_CWORD=2
            COMPREPLY=()
            _zebulo zebulo "$word" letter.txt
            [[ "${COMPREPLY[*]}" == -isolatin ]] ||
                { echo "after $word: got \"${COMPREPLY[*]}\""; exit 1; }
        done' >"$log" 2>&1 || fail "completion: $(cat "$log")"
}

echo "install-check: build ($build)"
quiet cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBULO_TESTS=OFF
quiet cmake --build "$build" -j 4

echo "install-check: cmake --install"
prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"
for f in bin/zebulo share/man/man1/zebulo.1 share/bash-completion/completions/zebulo; do
    [[ -f $prefix/$f ]] || fail "not installed: $f"
done
[[ -x $prefix/bin/zebulo ]] || fail "bin/zebulo is not executable"
check_binary "$prefix/bin/zebulo"
check_man "$prefix/share/man/man1/zebulo.1"
check_completion "$prefix/share"

echo "install-check: cpack -G DEB"
rm -f "$build"/zebulo-*.deb
(cd "$build" && quiet cpack -G DEB)
deb=$build/zebulo-1.2.0-Linux.deb
[[ -f $deb ]] || fail "no $deb"
dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c $deb"
for f in ./usr/bin/zebulo ./usr/share/man/man1/zebulo.1.gz ./usr/share/bash-completion/completions/zebulo; do
    grep -q " $f\$" "$work/contents" || fail "$deb lacks $f"$'\n'"$(cat "$work/contents")"
done
for field in Package Version Maintainer Description Depends; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "$deb: empty field $field"
done

echo "install-check: unpacked package"
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $deb"
check_binary "$root/usr/bin/zebulo"
check_man "$root/usr/share/man/man1/zebulo.1.gz"
check_completion "$root/usr/share"

echo "install-check: OK"
