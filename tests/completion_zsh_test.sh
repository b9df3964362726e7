#!/usr/bin/env bash
# The zsh completion: compinit binds it to zebulo from its folder on the
# fpath, and for each command line of the shared table it offers what the
# table says. zsh runs the completion function itself, with compadd and
# _files standing in for the completion system's, to see what it is given.
# Usage: bash tests/completion_zsh_test.sh completions/_zebulo
set -u
completion=$1
command -v zsh >/dev/null || { echo "skipped: zsh is missing"; exit 77; }
dir=$(cd "$(dirname "$completion")" && pwd)

failed=0
bound=$(ZDOTDIR=/nonexistent zsh -f -c '
    fpath=("$1" $fpath)
    autoload -Uz compinit && compinit -u -D
    print -r -- ${_comps[zebulo]}' zsh "$dir" 2>&1)
if [[ $bound != _zebulo ]]; then
    echo "FAILED: compinit binds zebulo to \"$bound\", expected _zebulo"
    failed=1
fi

# Runs the completion on the words "$@", the cursor on word number $CURSOR
# (1 is the program name; default: the last word).
offers() {
    zsh -f -c '
        fpath=("$1" $fpath)
        autoload -Uz _zebulo
        shift
        compadd() { print -r -- "${@[${@[(i)--]} + 1, -1]}"; }
        _files() { print -r -- "<files>"; }
        words=("$@")
        CURRENT=${CURSOR:-$#words}
        _zebulo
        true' zsh "$dir" "$@"
}

check() {
    local want=$1 got
    shift
    got=$(offers "$@")
    if [[ $got != "$want" ]]; then
        echo "FAILED: zebulo ${*:2}<TAB> offers \"$got\", expected \"$want\""
        failed=1
    fi
}

while IFS= read -r c; do
    [[ $c == '#'* ]] && continue
    line=${c%%=>*}
    want=${c#*=>}
    want=${want# }
    read -ra args <<<"$line"
    check "$want" zebulo "${args[@]}"
done <"$(dirname "$0")/completion_cases.txt"

# A word that does not begin with "-" is a file name, while there is room.
check "<files>" zebulo letter.txt -win l
check "" zebulo a -w b -latin2 -CRLF -MIME c
# The cursor inside a line that already holds six other arguments: nothing.
CURSOR=3 check "" zebulo a -w b -latin2 -CRLF -MIME c

((failed)) || echo "zsh completion: all cases offer what they should"
exit $failed
