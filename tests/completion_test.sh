#!/usr/bin/env bash
# The bash completion: what it offers for a table of command lines, with the
# bash-completion library loaded and without it.
# Usage: bash tests/completion_test.sh completions/zebulo
set -u
completion=$1
library=/usr/share/bash-completion/bash_completion

# The table of command lines and what each offers, shared with the zsh and
# fish tests.
mapfile -t cases < <(grep -v '^#' "$(dirname "$0")/completion_cases.txt")

failed=0
for with_library in yes no; do
    [[ $with_library == yes && ! -f $library ]] && {
        echo "skipped with the library: $library is missing"
        continue
    }
    for c in "${cases[@]}"; do
        line=${c%%=>*}
        want=${c#*=>}
        want=${want# }
        got=$(
            [[ $with_library == yes ]] && source "$library"
            source "$completion"
            read -ra args <<<"$line"
            COMP_WORDS=(zebulo "${args[@]}")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="zebulo ${line% }"
            COMP_POINT=${#COMP_LINE}
            COMPREPLY=()
            _zebulo zebulo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            echo "${COMPREPLY[*]}"
        )
        if [[ $got != "$want" ]]; then
            echo "FAILED (library: $with_library): zebulo ${line}<TAB> offers \"$got\", expected \"$want\""
            failed=1
        fi
    done
done

# The cursor inside a line that already holds six other arguments: nothing.
got=$(
    source "$completion"
    COMP_WORDS=(zebulo a -w b -latin2 -CRLF -MIME c)
    COMP_CWORD=2
    COMPREPLY=()
    _zebulo zebulo -w a
    echo "${COMPREPLY[*]}"
)
if [[ -n $got ]]; then
    echo "FAILED: a seventh argument in the middle of the line offers \"$got\""
    failed=1
fi

((failed)) || echo "completion: all cases offer what they should"
exit $failed
