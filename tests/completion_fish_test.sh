#!/usr/bin/env bash
# The fish completion: fish finds it by name on its completion path, and for
# each command line of the shared table offers what the table says, as
# `complete -C` (what fish shows on TAB with the cursor at the end) lists it.
# Usage: bash tests/completion_fish_test.sh completions/zebulo.fish
set -u
completion=$1
command -v fish >/dev/null || { echo "skipped: fish is missing"; exit 77; }
dir=$(cd "$(dirname "$completion")" && pwd)
[[ $(basename "$completion") == zebulo.fish ]] || { echo "not named zebulo.fish: $completion"; exit 1; }
cases=$(cd "$(dirname "$0")" && pwd)/completion_cases.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/letter.txt"
# fish loads a command's completion only for a command it can find.
mkdir "$work/bin" && printf '#!/bin/sh\n' >"$work/bin/zebulo" && chmod +x "$work/bin/zebulo"
cd "$work"

failed=0
check() {
    local line=$1 want=$2 got
    got=$(PATH=$work/bin:$PATH XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data fish --no-config -c '
        set -p fish_complete_path $argv[1]
        complete -C $argv[2]' "$dir" "zebulo $line" | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "FAILED: zebulo ${line}<TAB> offers \"$got\", expected \"$want\""
        failed=1
    fi
}

while IFS= read -r c; do
    [[ $c == '#'* ]] && continue
    line=${c%%=>*}
    want=${c#*=>}
    check "${line% }" "${want# }"
done <"$cases"

# A word that does not begin with "-" is a file name, while there is room.
check "-win l" letter.txt
check "a -w b -latin2 -CRLF -MIME l" ""

((failed)) || echo "fish completion: all cases offer what they should"
exit $failed
