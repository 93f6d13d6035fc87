#!/bin/sh
# Peak memory and time of the layout engine on each hostile HTML input.
# Usage: bench/hostile/measure.sh BUILD_DIR   (an optimised build with the
# hostile_probe target built: cmake --build BUILD_DIR --target hostile_probe)
set -eu
build=${1:?build folder}
probe="$build/engine/tests/hostile/hostile_probe"
[ -x "$probe" ] || probe=$(find "$build" -name hostile_probe -type f -perm -u+x | head -n 1)
here=$(cd "$(dirname "$0")" && pwd)
inputs=$(mktemp -d)
trap 'rm -rf "$inputs"' EXIT
python3 "$here/../../engine/tests/hostile/gen_hostile.py" "$inputs"
printf '%-28s %10s %12s  %s\n' case seconds peak_MB result
for f in "$inputs"/*.html; do
    name=$(basename "$f" .html)
    out=$( { /usr/bin/time -f 'TIME %e %M' "$probe" "$f" >/dev/null; } 2>&1 ) && rc=ok || rc="exit $?"
    set -- $(printf '%s\n' "$out" | grep '^TIME' | tail -n 1)
    printf '%-28s %10s %12d  %s\n' "$name" "$2" $(( $3 / 1024 )) "$rc"
done
