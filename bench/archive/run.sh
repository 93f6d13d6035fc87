#!/bin/sh
# What archive-grade PDF costs: the sample mails and the component's mail corpus made into
# PDF with --convert-all, plain ("-c pdf") and archival with attachments as pages
# ("-c pdf -pdfa -attachments pages"), in alternating rounds; the best round of each and
# their ratio are printed. The target is a ratio of at most 1.3.
#
#   bench/archive/run.sh [PROGRAM] [ROUNDS]
#
# PROGRAM defaults to the release build's tolvrek. Office attachments are shown through
# LibreOffice only where it is installed (apt-get install libreoffice-core-nogui
# libreoffice-writer-nogui libreoffice-calc-nogui); without it they get a notice page.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-$root/build/release/client/tolvrek}
rounds=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvrek-bench-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

mkdir "$work/in"
for f in "$root"/samples/*.eml "$root"/component/tests/corpus/*.eml "$root"/component/tests/corpus/*.msg; do
    cp "$f" "$work/in/"
done
count=$(ls "$work/in" | wc -l)

run() {  # PARAMS -> seconds
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$program" --convert-all "$work/in" "$work/out" "$1" >"$work/log" 2>&1 || {
        echo "conversion failed with \"$1\":" >&2; cat "$work/log" >&2; exit 1; }
    end=$(date +%s.%N)
    awk "BEGIN { printf \"%.2f\", $end - $start }"
}

best_plain=""
best_archive=""
i=0
while [ "$i" -lt "$rounds" ]; do
    p=$(run "-c pdf")
    a=$(run "-c pdf -pdfa -attachments pages")
    if [ -z "$best_plain" ] || awk "BEGIN { exit !($p < $best_plain) }"; then best_plain=$p; fi
    if [ -z "$best_archive" ] || awk "BEGIN { exit !($a < $best_archive) }"; then best_archive=$a; fi
    i=$((i + 1))
done
ratio=$(awk "BEGIN { printf \"%.2f\", $best_archive / $best_plain }")
echo "messages:                                 $count"
echo "-c pdf                                    ${best_plain} s (best of $rounds)"
echo "-c pdf -pdfa -attachments pages           ${best_archive} s (best of $rounds)"
echo "ratio (target at most 1.3):               $ratio"
