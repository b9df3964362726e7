# fish completion for zebulo.
#
# Offers what the bash completion offers: options matched like the program
# matches them, ignoring ASCII letter case, and offered in the spelling of the
# help text ("-IS" offers -isolatin); two standards at most, -auto only as the
# first of them, -MIME once, -h, --help and --version only as the single
# argument. Words that do not begin with "-" complete as file names. Once the
# line holds the six arguments the program takes, nothing more is offered,
# unless it holds --files, which takes any number of names and --jobs,
# --keep-time and --null, or --survey: -auto, one destination after it, a
# line end after that, --null once, and any number of names.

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
    set -l survey (__zebulo_survey $others)
    set -l before (commandline -opc)
    test $files -eq 1; and test (string lower -- "$before[-1]") = --jobs; and return
    test $files -eq 0 -a $survey -eq 0; and test (count $others) -ge 6; and return

    set -l standards -amigapl -bez -fidomzv -isolatin -latin2 -mac -mzv -win -kwu -utf8
    set -l nstd 0
    set -l mime 0
    set -l null 0
    set -l auto 0
    set -l alone 0
    set -l named 0
    for w in (string lower -- $others)
        contains -- $w $standards -auto; and set nstd (math $nstd + 1)
        # A standard named first, not after -auto: no survey.
        contains -- $w $standards; and test $auto -eq 0; and set named 1
        test "$w" = -auto; and set auto 1
        test "$w" = -mime; and set mime 1
        test "$w" = --null; and set null 1
        contains -- $w -h --help --version; and set alone 1
    end

    set -l offer
    if test $survey -eq 1
        test $nstd -eq 0; and set -a offer -auto
        test $auto -eq 1 -a $nstd -eq 1; and set -a offer $standards
        test $nstd -eq 2; and set -a offer -LF -CR -CRLF
        test $mime -eq 0; and set -a offer -MIME
        test $null -eq 0; and set -a offer --null
    else
        test $nstd -eq 0; and set -a offer -auto
        test $nstd -lt 2; and set -a offer $standards
        set -a offer -LF -CR -CRLF
        test $mime -eq 0; and set -a offer -MIME
        test (count $others) -eq 0; and set -a offer -h --help --version
    end
    set -l lcur (string lower -- $cur)
    # The long options only where a word begins with "--".
    if test $survey -eq 0; and string match -q -- '--*' $lcur
        if test $files -eq 1
            set -a offer --jobs --keep-time --null
        else if test $alone -eq 0
            set -a offer --files
            test $named -eq 0; and set -a offer --survey
        end
    end
    for w in $offer
        string match -q -- "$lcur*" (string lower -- $w); and echo -- $w
    end
end

# 1 where the words hold --survey, else 0.
function __zebulo_survey
    contains -- --survey (string lower -- $argv); and echo 1; or echo 0
end

# Words that do not begin with "-" are file names, while there is room (any
# number in a survey).
function __zebulo_file
    string match -q -- '-*' (commandline -ct | string collect); and return 1
    __zebulo_files; and return 0
    set -l others (__zebulo_others)
    test (__zebulo_survey $others) -eq 1; or test (count $others) -lt 6
end

complete -c zebulo -f
complete -c zebulo -n __zebulo_file -F
complete -c zebulo -k -a '(__zebulo_offer)'
