#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs land in its bin folder, the shipped
# files in its data folder, and an installed program run in a site folder without them
# finds them there (and misses them once they are gone, so the check can fail).
#   install_test.sh BUILD BINDIR SHIPPED    BINDIR, SHIPPED: relative to the prefix
set -u
build=$1 bindir=$2 shipped=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ovra-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failed=0
fail() { echo "FAIL $*"; failed=1; }

if ! cmake --install "$build" --prefix "$prefix" > "$work/install.out" 2>&1; then
    cat "$work/install.out"
    fail "cmake --install"
    exit 1
fi

for program in ovra ovra-headless ovra-sim ovra_setupwriter; do
    [ -x "$prefix/$bindir/$program" ] || fail "no program $bindir/$program"
done
for file in demo1.avi demo2.avi; do
    [ -s "$prefix/$shipped/$file" ] || fail "no shipped file $shipped/$file"
done
# Nothing else lands in the prefix.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -vxE "$bindir/(ovra|ovra-headless|ovra-sim|ovra_setupwriter)|$shipped/demo[12]\.avi")
[ -z "$extra" ] || fail "unexpected files installed: $extra"

# The demo site without its movies, run by the installed headless runner; the log goes
# beside the installed program, the settings and the report into the work folder.
site=$work/site
mkdir -p "$site" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/setup.kxs" "$build/setup.kxs.grp" "$site/" || fail "no demo site in $build"
run() { # name: runs the demo for a moment; errors: the log's demo-movie errors
    rm -f "$prefix/$bindir"/*.log
    (cd "$site" && env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
        "$prefix/$bindir/ovra-headless" --duration 2 --no-phone DEMO setup.kxs > "$work/$1.out" 2>&1)
    local rc=$?
    [ $rc -eq 0 ] || { cat "$work/$1.out"; fail "$1: ovra-headless exit $rc"; }
    local log
    log=$(ls "$prefix/$bindir"/*.log 2>/dev/null | head -1)
    errors=none
    [ -n "$log" ] || { fail "$1: no log beside the installed program"; return; }
    errors=$(grep -c "demo movie .* cannot be played" "$log")
}
run installed
[ "$errors" = 0 ] || fail "the installed runner did not find the shipped movies ($errors errors)"
mv "$prefix/$shipped" "$work/moved"
run moved
[ "$errors" = 2 ] || fail "with the shipped folder gone the runner logged $errors movie errors, not 2"

[ $failed -eq 0 ] && echo "installed and found"
exit $failed
