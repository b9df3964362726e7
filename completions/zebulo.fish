# fish completion for zebulo.
#
# Offers what the bash completion offers: options matched like the program
# matches them, ignoring ASCII letter case, and offered in the spelling of the
# help text ("-IS" offers -isolatin); two standards at most, -auto only as the
# first of them, -MIME once, -h, --help and --version only as the single
# argument. Words that do not begin with "-" complete as file names. Once the
# line holds the six arguments the program takes, nothing more is offered,
# unless it holds --files, which takes any number of names and --jobs,
# --keep-time and --null.

# The arguments on the line besides the one being completed.
function __zebulo_others
    set -l all (commandline -op)
    set -e all[1]
    set -l before (commandline -opc)
    set -l at (count $before)
    # The word being completed, when not empty, is one of the tokens.
    test -n (commandline -ct | string collect); and set -e all[$at]
    string join \n -- $all
end

# Whether the line holds --files.
function __zebulo_files
    contains -- --files (string lower -- (__zebulo_others))
end

function __zebulo_offer
    set -l cur (commandline -ct | string collect)
    string match -q -- '-*' $cur; or return
    set -l others (__zebulo_others)
    set -l files 0
    __zebulo_files; and set files 1
    set -l before (commandline -opc)
    test $files -eq 1; and test (string lower -- "$before[-1]") = --jobs; and return
    test $files -eq 0; and test (count $others) -ge 6; and return

    set -l standards -amigapl -bez -fidomzv -isolatin -latin2 -mac -mzv -win -kwu -utf8
    set -l nstd 0
    set -l mime 0
    for w in (string lower -- $others)
        contains -- $w $standards -auto; and set nstd (math $nstd + 1)
        test "$w" = -mime; and set mime 1
    end

    set -l offer
    test $nstd -eq 0; and set -a offer -auto
    test $nstd -lt 2; and set -a offer $standards
    set -a offer -LF -CR -CRLF
    test $mime -eq 0; and set -a offer -MIME
    test (count $others) -eq 0; and set -a offer -h --help --version
    set -l lcur (string lower -- $cur)
    if string match -q -- '--*' $lcur
        if test $files -eq 1
            set -a offer --jobs --keep-time --null
        else if not contains -- -h (string lower -- $others); and not contains -- --help (string lower -- $others); and not contains -- --version (string lower -- $others)
            set -a offer --files
        end
    end
    for w in $offer
        string match -q -- "$lcur*" (string lower -- $w); and echo -- $w
    end
end

# Words that do not begin with "-" are file names, while there is room.
function __zebulo_file
    string match -q -- '-*' (commandline -ct | string collect); and return 1
    __zebulo_files; and return 0
    test (count (__zebulo_others)) -lt 6
end

complete -c zebulo -f
complete -c zebulo -n __zebulo_file -F
complete -c zebulo -k -a '(__zebulo_offer)'
