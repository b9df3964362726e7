#!/usr/bin/env bash
# Times zebulo against general tools doing the same job, on generated text kept
# in the page cache, and reports median times, the median of the per-round
# ratios (zebulo / peer) and the peak memory of each command.
#
#   bench/run.sh                          # 128 MiB of text, 15 rounds (and
#                                         # the start row: 1,000 runs on 1 KiB)
#   ZEBULO_BENCH_MIB=16 bench/run.sh      # a quick run
#   ZEBULO_BENCH_DOCS=1 bench/run.sh      # also rewrite the table in docs/benchmarks.md
#                                         # and the chart docs/benchmarks.png
#   ZEBULO_BENCH_TASKS='many files' bench/run.sh   # only the tasks whose names match
#
# Settings: ZEBULO_BENCH_MIB (text size, default 128), ZEBULO_BENCH_ROUNDS
# (default 15), ZEBULO_BENCH_DIR (work folder, default a fresh one under /tmp,
# removed afterwards), ZEBULO_BENCH_BUILD (build folder, default build-bench-run).
# Needs: cmake, a C++20 compiler, hyperfine, qprint, dos2unix (with unix2dos),
# gnuplot, GNU time, iconv, uchardet, enca (enconv), strace, and manpages-pl for
# the tree of the many-files row (bench/tree.sh). On Debian:
#   apt-get install hyperfine qprint dos2unix gnuplot-nox time uchardet enca strace manpages-pl
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
mib=${ZEBULO_BENCH_MIB:-128}
rounds=${ZEBULO_BENCH_ROUNDS:-15}
build=${ZEBULO_BENCH_BUILD:-$repo/build-bench-run}
docs=${ZEBULO_BENCH_DOCS:-0}
only=${ZEBULO_BENCH_TASKS:-}

for tool in cmake c++ hyperfine qprint dos2unix unix2dos gnuplot iconv uchardet enconv strace wc tr dd cmp awk; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time (GNU time) is missing" >&2; exit 1; }

if [[ -n ${ZEBULO_BENCH_DIR:-} ]]; then
    work=$ZEBULO_BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/zebulo-bench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)

echo "== building the Release binary in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEBULO_TESTS=OFF -DZEBULO_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target zebulo make_text kernels >/dev/null
zebulo=$build/zebulo
cp "$build/bench/make_text" "$build/bench/kernels" "$work/"

cd "$work"
echo "== making $mib MiB of text in $work"
./make_text "$mib" >text.txt                 # ISO 8859-2, LF
sed 's/$/\r/' text.txt >text.crlf            # the same with CR LF
qprint -e text.txt text.qp                   # quoted-printable
iconv -f ISO-8859-2 -t UTF-8 text.txt >text.utf8  # UTF-8
head -c 1024 text.txt >small.txt           # 1 KiB, for the cost of a start
./make_text "$mib" 1 letters >text.letters   # ISO 8859-2, a fifth of the bytes letters
./make_text "$mib" 1 dos >text.dos           # code page 852, a fifth box drawing and others
iconv -f CP852 -t UTF-8 text.dos >text.dos.utf8
iconv -f ISO-8859-2 -t UTF-8 text.letters >text.letters.utf8
echo "== making the tree of the many-files row"
"$repo/bench/tree.sh" tree.orig >/dev/null
find tree.orig -type f -printf 'tree/%P\0' >tree.list
cat text.txt text.crlf text.qp text.utf8 text.letters text.letters.utf8 text.dos text.dos.utf8 >/dev/null  # into the page cache
sync
# Runs a command 1,000 times, one process after another: the start row.
cat >thousand <<'LOOP'
#!/bin/sh
i=0
while [ $i -lt 1000 ]; do "$@" || exit 1; i=$((i + 1)); done
LOOP
chmod +x thousand

# The 18 letters in ISO 8859-2 and in code page 852, in the same order.
iso='\261\346\352\263\361\363\266\277\274\241\306\312\243\321\323\246\257\254'
cp852='\245\206\251\210\344\242\230\276\253\244\217\250\235\343\340\227\275\215'

# Each task: its name, then "label|command" for zebulo first and its peers after.
# Outputs are files in the work folder, on the same file system as the input.
# Every command of a task writes the same file: on ext4 the time to empty and
# place a 128 MiB file differs from one file to another by tens of
# milliseconds, and that must not fall on one side only. (The outputs are
# compared beforehand, each in a file of its own.)
declare -a tasks=(
    "letters|zebulo|$zebulo text.txt out.timed -isolatin -latin2|dd bs=256K|dd if=text.txt of=out.timed bs=256K status=none|tr|tr '$iso' '$cp852' <text.txt >out.timed|iconv|iconv -f ISO-8859-2 -t CP852 text.txt >out.timed"
    "CR LF to LF|zebulo|$zebulo text.crlf out.timed -LF|dd bs=256K|dd if=text.crlf of=out.timed bs=256K status=none|dos2unix -n|dos2unix -q -n text.crlf out.timed"
    "LF to CR LF|zebulo|$zebulo text.txt out.timed -CRLF|dd bs=256K|dd if=text.txt of=out.timed bs=256K status=none|unix2dos -n|unix2dos -q -n text.txt out.timed"
    "=XX decoding|zebulo|$zebulo text.qp out.timed -MIME -LF|dd bs=256K|dd if=text.qp of=out.timed bs=256K status=none|qprint -d|qprint -d text.qp out.timed"
    "in place|zebulo|$zebulo inplace.txt -isolatin -latin2 -LF|dos2unix|dos2unix -q inplace.txt"
    "copy|zebulo|$zebulo text.txt out.timed|cat|cat text.txt >out.timed"
    "to UTF-8|zebulo|$zebulo text.txt out.timed -isolatin -utf8|dd bs=256K|dd if=text.txt of=out.timed bs=256K status=none|dd of the output|dd if=text.utf8 of=out.timed bs=256K status=none|iconv|iconv -f ISO-8859-2 -t UTF-8 text.txt >out.timed"
    "from UTF-8|zebulo|$zebulo text.utf8 out.timed -utf8 -isolatin|dd bs=256K|dd if=text.utf8 of=out.timed bs=256K status=none|iconv|iconv -f UTF-8 -t ISO-8859-2 text.utf8 >out.timed"
    "to UTF-8, a fifth letters|zebulo|$zebulo text.letters out.timed -isolatin -utf8|dd bs=256K|dd if=text.letters of=out.timed bs=256K status=none|dd of the output|dd if=text.letters.utf8 of=out.timed bs=256K status=none|iconv|iconv -f ISO-8859-2 -t UTF-8 text.letters >out.timed"
    "to UTF-8, DOS text|zebulo|$zebulo text.dos out.timed -latin2 -utf8|dd bs=256K|dd if=text.dos of=out.timed bs=256K status=none|dd of the output|dd if=text.dos.utf8 of=out.timed bs=256K status=none|iconv|iconv -f CP852 -t UTF-8 text.dos >out.timed"
    "from UTF-8, DOS text|zebulo|$zebulo text.dos.utf8 out.timed -utf8 -latin2|dd bs=256K|dd if=text.dos.utf8 of=out.timed bs=256K status=none|iconv|iconv -f UTF-8 -t CP852 text.dos.utf8 >out.timed"
    "report (-auto)|zebulo|$zebulo text.txt -auto >/dev/null|wc -l|wc -l text.txt >/dev/null"
    "report (-auto), uchardet|zebulo|$zebulo text.txt -auto >/dev/null|uchardet|uchardet text.txt >/dev/null"
    "-auto -utf8|zebulo|$zebulo text.txt out.timed -auto -utf8|standard named|$zebulo text.txt out.timed -isolatin -utf8"
    "many files|zebulo|$zebulo --files -auto -utf8 tree >/dev/null 2>&1; true|xargs -n1 -P$(nproc)|xargs -0 -n1 -P$(nproc) -a tree.list $zebulo -auto -utf8 >/dev/null 2>&1; true|enconv|xargs -0 -a tree.list enconv -L polish -x UTF-8 >/dev/null 2>&1; true"
    "survey|zebulo|$zebulo --survey text.txt >/dev/null|wc -l|wc -l text.txt >/dev/null"
    "survey into -latin2|zebulo|$zebulo --survey -auto -latin2 text.dos.utf8 >/dev/null|the conversion|$zebulo text.dos.utf8 out.timed -auto -latin2"
    "start|zebulo|./thousand $zebulo small.txt out.small -isolatin -latin2|iconv|./thousand iconv -f ISO-8859-2 -t CP852 -o out.small small.txt|/bin/true|./thousand /bin/true"
)
# uchardet takes seconds where the others take milliseconds: fewer rounds there.
# The start row runs each command 1,000 times a round: fewer rounds there too.
rounds_for() { [[ $1 == *uchardet || $1 == start ]] && echo 5 || echo "$rounds"; }
# Before every timed run: no dirty pages left by the runs before (their write-back
# would fall into the next run's time); for the in-place task, a fresh copy.
prepare_for() {
    case $1 in
    "in place") echo 'cp text.crlf inplace.txt && sync' ;;
    "many files") echo 'rm -rf tree && cp -a tree.orig tree && sync' ;;
    *) echo 'sync' ;;
    esac
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== checking that the outputs agree"
check() { cmp -s "$1" "$2" || { echo "bench: $1 and $2 differ" >&2; exit 1; }; }
$zebulo text.txt out.zebulo -isolatin -latin2
tr "$iso" "$cp852" <text.txt >out.tr
iconv -f ISO-8859-2 -t CP852 text.txt >out.iconv
check out.zebulo out.tr && check out.zebulo out.iconv
cp out.zebulo letters.expected
$zebulo text.crlf out.zebulo -LF && check out.zebulo text.txt
dos2unix -q -n text.crlf out.dos2unix && check out.zebulo out.dos2unix
$zebulo text.txt out.zebulo -CRLF && check out.zebulo text.crlf
unix2dos -q -n text.txt out.unix2dos && check out.zebulo out.unix2dos
$zebulo text.qp out.zebulo -MIME -LF && check out.zebulo text.txt
qprint -d text.qp out.qprint && check out.zebulo out.qprint
cp text.crlf inplace.txt && $zebulo inplace.txt -isolatin -latin2 -LF
check inplace.txt letters.expected
[[ -z $(find . -maxdepth 1 -name 'conv*') ]] || { echo "bench: work file left" >&2; exit 1; }
cp text.crlf inplace.txt && dos2unix -q inplace.txt && check inplace.txt text.txt
$zebulo text.txt out.zebulo && check out.zebulo text.txt
$zebulo text.txt out.zebulo -isolatin -utf8 && check out.zebulo text.utf8
$zebulo text.utf8 out.zebulo -utf8 -isolatin && check out.zebulo text.txt
iconv -f UTF-8 -t ISO-8859-2 text.utf8 >out.iconv && check out.zebulo out.iconv
$zebulo text.letters out.zebulo -isolatin -utf8 && iconv -f ISO-8859-2 -t UTF-8 text.letters >out.iconv
check out.zebulo out.iconv
$zebulo text.dos out.zebulo -latin2 -utf8 && check out.zebulo text.dos.utf8
$zebulo text.dos.utf8 out.zebulo -utf8 -latin2 && check out.zebulo text.dos
iconv -f UTF-8 -t CP852 text.dos.utf8 >out.iconv && check out.zebulo out.iconv
[[ $($zebulo text.txt -auto) == -isolatin ]] || { echo "bench: -auto did not name -isolatin" >&2; exit 1; }
$zebulo text.txt out.zebulo -auto -utf8 && iconv -f ISO-8859-2 -t UTF-8 text.txt >out.iconv
check out.zebulo out.iconv
[[ $($zebulo --survey text.txt | tail -n 1 | cut -f 4) == -isolatin ]] ||
    { echo "bench: the survey did not name -isolatin" >&2; exit 1; }
[[ $($zebulo --survey -auto -latin2 text.dos.utf8 | tail -n 1 | cut -f 16) == 0 ]] ||
    { echo "bench: the survey into -latin2 counted a loss" >&2; exit 1; }
$zebulo small.txt out.zebulo -isolatin -latin2 && iconv -f ISO-8859-2 -t CP852 -o out.iconv small.txt
check out.zebulo out.iconv
rm -rf tree && cp -a tree.orig tree && $zebulo --files -auto -utf8 tree >tree.lines 2>/dev/null || true
[[ -z $(find tree -name '*conv[!/][!/][!/][!/][!/][!/]') ]] || { echo "bench: work file left in the tree" >&2; exit 1; }
[[ $(wc -l <tree.lines) == $(find tree.orig -type f | wc -l) ]] || { echo "bench: not one line per file" >&2; exit 1; }
echo "   all outputs are identical"

# results.tsv: task, peer, zebulo median s, peer median s, median ratio,
# zebulo peak KiB, peer peak KiB
: >results.tsv
for task in "${tasks[@]}"; do
    IFS='|' read -r -a f <<<"$task"
    name=${f[0]}
    [[ -z $only || $name =~ $only ]] || continue
    labels=() commands=()
    for ((i = 1; i < ${#f[@]}; i += 2)); do
        labels+=("${f[i]}")
        commands+=("${f[i + 1]}")
    done
    m=${#commands[@]}
    task_rounds=$(rounds_for "$name")
    echo "== $name: ${labels[*]} ($task_rounds rounds, alternating)"
    args=()
    for ((r = 0; r < task_rounds; ++r)); do
        for ((i = 0; i < m; ++i)); do args+=(-n "${labels[i]}" "${commands[i]}"); done
    done
    hyperfine --runs 1 --style none --prepare "$(prepare_for "$name")" \
        --export-csv times.csv "${args[@]}" >/dev/null 2>hyperfine.log
    # Peak memory, each command run once directly under GNU time (no shell in between).
    peaks=()
    for ((i = 0; i < m; ++i)); do
        eval "$(prepare_for "$name")"
        # (a many-files run may end with a status of its files: not a failure here)
        eval "/usr/bin/time -f %M -o peak.txt ${commands[i]}" || [[ $name == "many files" ]]
        peaks+=("$(tail -n 1 peak.txt)")
    done
    # Per peer: the median of zebulo's times, of the peer's, and of the per-round ratios.
    awk -F, -v m="$m" '
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        NR > 1 { k = (NR - 2) % m; r = int((NR - 2) / m) + 1; t[k, r] = $2; n = r }
        END {
            for (r = 1; r <= n; ++r) z[r] = t[0, r]
            zm = median(z, n)
            for (k = 1; k < m; ++k) {
                for (r = 1; r <= n; ++r) { p[r] = t[k, r]; q[r] = t[0, r] / t[k, r] }
                printf "%.4f\t%.4f\t%.3f\n", zm, median(p, n), median(q, n)
            }
        }' times.csv >stats.tsv
    k=1
    while IFS=$'\t' read -r zm pm ratio; do
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${labels[k]}" "$zm" "$pm" "$ratio" \
            "${peaks[0]}" "${peaks[k]}" >>results.tsv
        ((++k))
    done <stats.tsv
done

# The goals, as the largest acceptable ratio zebulo / peer.
target() {
    case "$1|$2" in
    "letters|dd bs=256K") echo 1.25 ;;
    "letters|tr") echo 0.5 ;;
    "letters|iconv") echo 0.2 ;;
    "CR LF to LF|dd bs=256K" | "LF to CR LF|dd bs=256K") echo 1.5 ;;
    "CR LF to LF|dos2unix -n" | "LF to CR LF|unix2dos -n") echo 0.2 ;;
    "=XX decoding|dd bs=256K") echo 2 ;;
    "=XX decoding|qprint -d") echo 0.2 ;;
    "in place|dos2unix") echo 0.5 ;;
    "copy|cat") echo 1.1 ;;
    "to UTF-8|dd bs=256K") echo 1.4 ;;
    # The DOS text, where nearly every vector holds characters besides the
    # letters, is held to 2 both ways; the Polish text out of UTF-8 to 1.3.
    "to UTF-8, a fifth letters|dd bs=256K" | "to UTF-8, DOS text|dd bs=256K") echo 2 ;;
    # Into UTF-8 the output is longer than the input (the DOS text's 1.42
    # times): against a copy of a file as long as the output.
    "to UTF-8"*"|dd of the output") echo 1.25 ;;
    "from UTF-8, DOS text|dd bs=256K") echo 2 ;;
    "from UTF-8|dd bs=256K") echo 1.3 ;;
    "to UTF-8"*"|iconv" | "from UTF-8"*"|iconv") echo 0.3 ;;
    "report (-auto)|wc -l") echo 2 ;;
    "report (-auto), uchardet|uchardet") echo 0.02 ;;
    "-auto -utf8|standard named") echo 1.3 ;;
    "many files|xargs -n1 -P$(nproc)") echo 0.5 ;;
    "many files|enconv") echo 1.0 ;;
    "survey|wc -l") echo 2 ;;
    "survey into -latin2|the conversion") echo 1.2 ;;
    "start|iconv") echo 1.0 ;;
    *) echo - ;;
    esac
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)
fs=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")
{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r),"
    echo "work folder on $fs; $mib MiB of text ($(stat -c %s text.txt) bytes LF, $(stat -c %s text.crlf) CR LF,"
    echo "$(stat -c %s text.qp) quoted-printable), $rounds alternating rounds, files in the page cache;"
    echo "load average at the start $load_before, at the end $load. The start row: 1,000 runs"
    echo "one after another on a 1 KiB text (\`small.txt\`), each command's time for all of them."
    echo "The many-files row: a fresh copy of a tree of $(find tree.orig -type f | wc -l) files (bench/tree.sh) each run."
    echo
    echo "| Task | zebulo options | Peer | zebulo median | peer median | median ratio | goal | zebulo peak | peer peak |"
    echo "|---|---|---|---:|---:|---:|---|---:|---:|"
    while IFS=$'\t' read -r name peer zm pm ratio zk pk; do
        goal=$(target "$name" "$peer")
        mark=""
        [[ $goal != - ]] && mark=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g ? "met" : "missed") }')
        case $name in
        letters) opts="-isolatin -latin2" ;;
        "CR LF to LF") opts="-LF" ;;
        "LF to CR LF") opts="-CRLF" ;;
        "=XX decoding") opts="-MIME -LF" ;;
        "in place") opts="-isolatin -latin2 -LF" ;;
        "to UTF-8" | "to UTF-8, a fifth letters") opts="-isolatin -utf8" ;;
        "from UTF-8") opts="-utf8 -isolatin" ;;
        "to UTF-8, DOS text") opts="-latin2 -utf8" ;;
        "from UTF-8, DOS text") opts="-utf8 -latin2" ;;
        "report (-auto)"*) opts="-auto" ;;
        "-auto -utf8") opts="-auto -utf8" ;;
        survey) opts="--survey" ;;
        "survey into -latin2") opts="--survey -auto -latin2" ;;
        start) opts="-isolatin -latin2" ;;
        "many files") opts="--files -auto -utf8" ;;
        *) opts="(none)" ;;
        esac
        printf '| %s | `%s` | `%s` | %.1f ms | %.1f ms | %.3f | <= %s %s | %s KiB | %s KiB |\n' \
            "$name" "$opts" "$peer" "$(awk -v x="$zm" 'BEGIN { print x * 1000 }')" \
            "$(awk -v x="$pm" 'BEGIN { print x * 1000 }')" "$ratio" "$goal" "$mark" "$zk" "$pk"
    done <results.tsv
    echo
    echo "The block loops alone, on each code path this processor has (\`bench/kernels.cpp\`:"
    echo "blocks of the default size in memory, best of five passes, GB/s of input; - where the"
    echo "processor lacks the path; the program takes the rightmost one):"
    echo
    echo '```'
    ./kernels text.txt text.crlf text.qp text.dos
    echo '```'
    if [[ -z $only || "many files" =~ $only ]]; then
        echo
        echo "Flushes of the many-files row (\`strace -f -c\`: fsync, fdatasync, syncfs calls):"
        echo
        for run in "zebulo --files|$zebulo --files -auto -utf8 tree" \
            "xargs|xargs -0 -n1 -P$(nproc) -a tree.list $zebulo -auto -utf8" \
            "enconv|xargs -0 -a tree.list enconv -L polish -x UTF-8"; do
            rm -rf tree && cp -a tree.orig tree && sync
            strace -f -c -o strace.txt -e trace=fsync,fdatasync,syncfs sh -c "${run#*|} >/dev/null 2>&1" || true
            calls=$(awk '$NF ~ /^(fsync|fdatasync|syncfs)$/ { printf "%s %s, ", $4, $NF }' strace.txt)
            echo "- ${run%%|*}: ${calls:-none}"
        done
    fi
} >results.md

# Chart: one bar per pair, the ratio, with the goal beside it.
while IFS=$'\t' read -r name peer _ _ ratio _; do
    printf '"%s / %s"\t%s\t%s\n' "$name" "$peer" "$ratio" "$(target "$name" "$peer")"
done <results.tsv >chart.dat
gnuplot <<EOF
set terminal pngcairo size 1100,560 font "sans,10"
set output "benchmarks.png"
set title "zebulo time / peer time (median of per-round ratios; $mib MiB, files in the page cache)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set logscale y
set yrange [0.01:3]
set ytics (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2)
set grid ytics
set xtics rotate by -30 left
set key top left
set ylabel "ratio (lower is better)"
set datafile separator "\t"
plot "chart.dat" using 2:xtic(1) title "measured" lc rgb "#3060c0", \
     "" using 3 title "goal (largest acceptable)" lc rgb "#c0c0c0", \
     "" using (\$0 - 0.17):2:(sprintf("%.2f", \$2)) with labels offset 0,0.8 font "sans,8" notitle, \
     1 notitle lc rgb "black" dt 2
EOF

echo
cat results.md
if [[ $docs == 1 ]]; then
    md=$repo/docs/benchmarks.md
    [[ -f $md ]] || printf '# Benchmarks\n\n<!-- results begin -->\n<!-- results end -->\n' >"$md"
    awk -v table="$work/results.md" '
        /<!-- results begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /<!-- results end -->/ { skip = 0 }
        !skip' "$md" >"$md.new" && mv "$md.new" "$md"
    cp benchmarks.png "$repo/docs/benchmarks.png"
    echo "== wrote $md and $repo/docs/benchmarks.png"
fi
