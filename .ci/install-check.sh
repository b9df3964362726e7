#!/usr/bin/env bash
# Builds zebulo, installs it into a temporary prefix and checks what was
# installed: the binary, the man page, the bash, zsh and fish completions, the
# copyright and changelog; then builds the Debian package, checks its
# contents and runs lintian on it; uninstalls the first install; and runs the
# binary unpacked from the package.
#
# Needs, besides cmake and g++ (apt):
#   man-db groff-base mandoc bash-completion dpkg-dev lintian zsh fish
# (lintian and mandoc are installed here where missing).
#
# Run from the repository root: bash .ci/install-check.sh
set -euo pipefail

build=build-install-check
missing=()
command -v lintian >/dev/null || missing+=(lintian)
command -v mandoc >/dev/null || missing+=(mandoc)
if ((${#missing[@]})); then
    echo "install-check: apt-get install ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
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
    # Each option and exit status on a line of its own.
    local rendered entry
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    for entry in '-auto  In' '-MIME  Decode' '--version' '-h, --help' '3      -auto' '128+n  Ended'; do
        grep -qx -- " *$entry.*" <<<"$rendered" || fail "$page: no line begins with \"$entry\""
    done
    # groff without any preprocessor, and mandoc, warn of nothing (mandoc's
    # style notes aside).
    local plain=$work/page.1
    zcat -f "$page" >"$plain"
    err=$(groff -man -ww -z "$plain" 2>&1) || fail "groff -man -ww -z $page"
    [[ -z $err ]] || fail "groff warnings for $page:"$'\n'"$err"
    err=$(mandoc -T lint -W warning "$plain" 2>&1) || fail "mandoc -T lint $page:"$'\n'"$err"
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
    "$z" --help | cmp -s - "$log" || fail "$z --help: not the help of -h"
    [[ $("$z" --version) == "zebulo $version" ]] || fail "$z --version: $("$z" --version)"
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

# The zsh and fish completions are found where those shells look for them
# under the share folder: zsh's fpath folder $2, fish's vendor folder.
check_other_shells() {
    local share=$1 zsh_dir=$2
    zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -D
        [[ ${_comps[zebulo]} == _zebulo ]]' zsh "$share/$zsh_dir" ||
        fail "zsh: _zebulo in $share/$zsh_dir is not bound to zebulo"
    # fish builds its completion path from XDG_DATA_DIRS as it starts.
    [[ $(PATH=$(dirname "$share")/bin:$PATH XDG_DATA_DIRS=$share XDG_CONFIG_HOME=$work/no-config \
        XDG_DATA_HOME=$work/no-data fish -c 'complete -C "zebulo a -IS"') == -isolatin ]] ||
        fail "fish: the completion in $share/fish/vendor_completions.d offers nothing"
}

echo "install-check: build ($build)"
quiet cmake -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBULO_TESTS=OFF
quiet cmake --build "$build" -j 4
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)

echo "install-check: cmake --install"
prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"
installed=(bin/zebulo share/man/man1/zebulo.1 share/bash-completion/completions/zebulo
    share/zsh/site-functions/_zebulo share/fish/vendor_completions.d/zebulo.fish
    share/doc/zebulo/copyright share/doc/zebulo/changelog)
for f in "${installed[@]}"; do
    [[ -f $prefix/$f ]] || fail "not installed: $f"
done
[[ -x $prefix/bin/zebulo ]] || fail "bin/zebulo is not executable"
check_binary "$prefix/bin/zebulo"
check_man "$prefix/share/man/man1/zebulo.1"
check_completion "$prefix/share"
check_other_shells "$prefix/share" zsh/site-functions


echo "install-check: cpack -G DEB"
rm -f "$build"/zebulo*.deb
(cd "$build" && quiet cpack -G DEB)
deb=$build/zebulo_${version}_$arch.deb
[[ -f $deb ]] || fail "no $deb: $(ls "$build"/*.deb 2>&1)"
dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c $deb"
for f in ./usr/bin/zebulo ./usr/share/man/man1/zebulo.1.gz ./usr/share/bash-completion/completions/zebulo \
    ./usr/share/zsh/vendor-completions/_zebulo ./usr/share/fish/vendor_completions.d/zebulo.fish \
    ./usr/share/doc/zebulo/copyright ./usr/share/doc/zebulo/changelog.gz; do
    grep -q " $f\$" "$work/contents" || fail "$deb lacks $f"$'\n'"$(cat "$work/contents")"
done
for field in Package Version Maintainer Description Depends Section Priority; do
    [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "$deb: empty field $field"
done
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb: Version is not $version"
# The C++ runtime is linked in: the C library is all the binary needs.
[[ $(dpkg-deb -f "$deb" Depends) == libc6* ]] || fail "$deb: Depends: $(dpkg-deb -f "$deb" Depends)"

echo "install-check: lintian"
# Any error or warning fails; infos and pedantic notes are shown.
lintian --allow-root --fail-on error,warning --info "$deb" >"$log" 2>&1 ||
    { cat "$log" >&2; fail "lintian $deb"; }
cat "$log"

# After cpack, whose own staging install must not change what it removes.
echo "install-check: uninstall"
quiet cmake --build "$build" --target uninstall
left=$(find "$prefix" -type f)
[[ -z $left ]] || fail "uninstall left: $left"

echo "install-check: unpacked package"
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $deb"
check_binary "$root/usr/bin/zebulo"
check_man "$root/usr/share/man/man1/zebulo.1.gz"
check_completion "$root/usr/share"
check_other_shells "$root/usr/share" zsh/vendor-completions

echo "install-check: OK"
