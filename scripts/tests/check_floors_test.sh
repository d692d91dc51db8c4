#!/usr/bin/env bash
# scripts/check-floors on small trees: the folders of the real tree, its
# docs/ARCHITECTURE.md, and the few files of each case.
#   check_floors_test.sh TOP    TOP: the top of the real tree
set -u
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd -P)
check=$src/scripts/check-floors
work=$(mktemp -d "${TMPDIR:-/tmp}/check-floors.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
n=0

# A fresh tree: every folder of the real one (no files) and its architecture doc.
fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/docs"
    (cd "$src" && find . -type d ! -path './.git*' ! -path './build*' -print) |
        (cd "$work/tree" && xargs mkdir -p)
    cp "$src/docs/ARCHITECTURE.md" "$work/tree/docs/"
}
# put FILE [INCLUDE...]: a source file with those include lines.
put() {
    local file=$1
    shift
    mkdir -p "$(dirname "$work/tree/$file")"
    : > "$work/tree/$file"
    for inc in "$@"; do
        printf '#include %s\n' "$inc" >> "$work/tree/$file"
    done
}
pass_line='no include runs up a floor or past its links'
# pass_line_agrees CODE OUT: the pass line is printed when the check passed, and only then.
pass_line_agrees() {
    if [ "$1" = 0 ]; then
        grep -qxF -- "$pass_line" <<< "$2"
    else
        ! grep -qxF -- "$pass_line" <<< "$2"
    fi
}
# expect NAME CODE [LINE] [LINKS]: the checker on the tree (with the links file LINKS
# when given) ends with CODE, prints LINE among its lines when given, and its pass line
# only on a pass.
expect() {
    local name=$1 code=$2 line=${3:-} links=${4:-} out rc
    n=$((n + 1))
    out=$(bash "$check" "$work/tree" ${links:+"$links"} 2>&1)
    rc=$?
    if [ "$rc" != "$code" ]; then
        printf 'FAIL %s: exit %s, expected %s\n%s\n' "$name" "$rc" "$code" "$out"
        failed=1
    elif [ -n "$line" ] && ! grep -qxF -- "$line" <<< "$out"; then
        printf 'FAIL %s: no line "%s" in\n%s\n' "$name" "$line" "$out"
        failed=1
    elif ! pass_line_agrees "$code" "$out"; then
        printf 'FAIL %s: the pass line disagrees with exit %s in\n%s\n' "$name" "$code" "$out"
        failed=1
    fi
}

# name | files, each "path<include,include>" | exit | a line of the report
cases=(
    'upward include|platform/Low.h<"console/High.h"> console/High.h|1|platform/Low.h (floor 1) includes console/High.h (floor 8)'
    'downward include|console/High.cpp<"platform/Low.h"> platform/Low.h|0|no include runs up a floor or past its links'
    'the longest folder decides|site/events/E.h<"site/S.h"> site/S.h|1|site/events/E.h (floor 3) includes site/S.h (floor 6)'
    'the video model under the video|video/model/M.h<"video/stream/S.h"> video/stream/S.h|1|video/model/M.h (floor 5) includes video/stream/S.h (floor 7)'
    'core gui links core|core/gui/G.h<"core/base/B.h"> core/base/B.h|0|'
    'a test may use anything|drivers/kxs/tests/T.cpp<"console/High.h"> console/High.h|0|'
    'tools may use anything|tools/x/X.cpp<"console/High.h"> console/High.h|0|'
    'a library never takes the test kit|core/C.cpp<"tests/kit/K.h"> tests/kit/K.h|1|core/C.cpp (floor 2) includes tests/kit/K.h (off the floors)'
    'a name beside the file|map/M.cpp<"M.h"> map/M.h|0|'
    'a climb out of the folder|core/x/Y.cpp<"../../console/High.h"> console/High.h|1|core/x/Y.cpp (floor 2) includes console/High.h (floor 8)'
    'angle brackets on a tree file|platform/P.h<<console/High.h>> console/High.h|1|platform/P.h (floor 1) includes console/High.h (floor 8)'
    'system headers named like a folder|platform/P.cpp<<map>,<string>> |0|'
    # The links column: a library includes only what it links, followed through.
    'same floor, not linked|drivers/A.h<"site/events/E.h"> site/events/E.h|1|drivers/A.h (ovra_drivers) includes site/events/E.h (ovra_events, not linked)'
    'a link back: config links drivers|drivers/A.h<"site/config/C.h"> site/config/C.h|1|drivers/A.h (ovra_drivers) includes site/config/C.h (ovra_config, not linked)'
    'the link the other way|site/config/C.cpp<"drivers/A.h"> drivers/A.h|0|'
    'the config link is config'"'"'s alone|site/events/E.cpp<"drivers/A.h"> drivers/A.h|1|site/events/E.cpp (ovra_events) includes drivers/A.h (ovra_drivers, not linked)'
    'core does not link core gui|core/base/B.cpp<"core/gui/G.h"> core/gui/G.h|1|core/base/B.cpp (ovra_core) includes core/gui/G.h (ovra_core_gui, not linked)'
    'a lower floor, not linked|map/M.cpp<"video/model/V.h"> video/model/V.h|1|map/M.cpp (ovra_map) includes video/model/V.h (ovra_video_model, not linked)'
    'a row of two, not linked|schedule/S.cpp<"report/R.h"> report/R.h|1|schedule/S.cpp (ovra_schedule) includes report/R.h (ovra_report, not linked)'
    'links followed through|video/model/V.cpp<"platform/P.h","core/C.h","drivers/D.h"> platform/P.h core/C.h drivers/D.h|0|'
    'everything below|console/x/X.cpp<"video/V.h","report/R.h","site/config/C.h"> video/V.h report/R.h site/config/C.h|0|'
    'a folder of the library|site/sensors/S.cpp<"site/array/A.h"> site/array/A.h|0|'
    'a source on no floor|newfloor/N.cpp|2|newfloor/N.cpp lies on no floor of docs/ARCHITECTURE.md'
)

for c in "${cases[@]}"; do
    IFS='|' read -r name files code line <<< "$c"
    fresh
    for f in $files; do
        path=${f%%<*}
        if [ "$path" = "$f" ]; then
            put "$path"
        else
            incs=${f#*<}
            incs=${incs%>}
            IFS=',' read -r -a list <<< "$incs"
            put "$path" "${list[@]}"
        fi
    done
    expect "$name" "$code" "$line"
done

# The floors are the doc's: with the map row made floor 4 the same include runs up.
fresh
put map/M.cpp '"video/model/V.h"'
put video/model/V.h
sed -i 's/^| 5 | `ovra_map`/| 4 | `ovra_map`/' "$work/tree/docs/ARCHITECTURE.md"
grep -q '^| 4 | `ovra_map`' "$work/tree/docs/ARCHITECTURE.md" || { echo "FAIL: no map row to edit"; failed=1; }
expect 'the floor numbers come from the doc' 1 'map/M.cpp (floor 4) includes video/model/V.h (floor 5)'

# A build folder inside a tree that git does not keep: its generated sources are none.
fresh
mkdir -p "$work/tree/out/console"
: > "$work/tree/out/CMakeCache.txt"
put out/console/moc_High.cpp '"console/High.h"'
put console/High.h
expect 'a build folder in the tree' 0

# A table naming a folder the tree has not.
fresh
rm -rf "$work/tree/schedule"
expect 'a folder of the table missing from the tree' 2

# No table at all.
fresh
sed -i 's/^## Floors/## Storeys/' "$work/tree/docs/ARCHITECTURE.md"
expect 'no floor table' 2

# Links that the table cannot hold: up a floor, round in a cycle, or from a library it
# does not list. Each row: name; sed on the doc; a line of the report.
table_errors=(
    'a link up a floor;s/^\(| 5 | `ovra_map` .*| core_gui\) |$/\1, site |/;ovra_map (floor 5) links ovra_site (floor 6)'
    'a cycle on one floor;s/^\(| 3 | `ovra_drivers` .*| core\) |$/\1, config |/;the links of ovra_config run round back to it'
    'a link of no library;s/core (config: drivers)/core (nosuch: drivers)/;the links name ovra_nosuch, no library of the table'
)
for c in "${table_errors[@]}"; do
    IFS=';' read -r name edit line <<< "$c"
    fresh
    cp "$work/tree/docs/ARCHITECTURE.md" "$work/before.md"
    sed -i "$edit" "$work/tree/docs/ARCHITECTURE.md"
    if cmp -s "$work/before.md" "$work/tree/docs/ARCHITECTURE.md"; then
        echo "FAIL $name: the edit changed no line of the doc"; failed=1; continue
    fi
    n=$((n + 1))
    out=$(bash "$check" "$work/tree" 2>&1)
    rc=$?
    if [ "$rc" != 2 ] || ! grep -qF -- "$line" <<< "$out"; then
        printf 'FAIL %s: exit %s, expected 2 and "%s" in\n%s\n' "$name" "$rc" "$line" "$out"
        failed=1
    fi
done

# The libraries' links as CMake has them, against the table (an empty tree). Each row:
# name; the links file, lines split by \n; exit; a line of the report.
links_cases=(
    'CMake as the table;ovra_devices ovra_drivers ovra_events ovra_core;0;'
    'CMake links past the table;ovra_map ovra_core_gui ovra_devices;1;CMake: ovra_map links ovra_devices, which the floor table does not link'
    'a row of two keeps each its links;ovra_schedule ovra_core ovra_core_gui;1;CMake: ovra_schedule links ovra_core_gui, which the floor table does not link'
    'CMake lacks a link of the table;ovra_video_model ovra_devices;1;CMake: ovra_video_model does not link ovra_events, which the floor table links'
    'a table link followed through in CMake;ovra_config ovra_drivers\novra_drivers ovra_core;0;'
    'the console libraries are one;ovra_console_ui ovra_alert ovra_video\novra_alert ovra_site;0;'
    'libraries off the table;ovra_sim ovra_console_app ovra_testkit;0;'
)
for c in "${links_cases[@]}"; do
    IFS=';' read -r name links code line <<< "$c"
    fresh
    printf '%b\n' "$links" > "$work/links.txt"
    expect "$name" "$code" "$line" "$work/links.txt"
done
# Clean includes and a bad link: the link fails the check, with no pass line before it.
fresh
put console/High.cpp '"platform/Low.h"'
put platform/Low.h
printf 'ovra_map ovra_core_gui ovra_devices\n' > "$work/links.txt"
expect 'clean includes, a bad link' 1 'CMake: ovra_map links ovra_devices, which the floor table does not link' "$work/links.txt"
# A bad include does not hide a bad link: both are reported.
fresh
put platform/Low.h '"console/High.h"'
put console/High.h
expect 'a bad include and a bad link' 1 'CMake: ovra_map links ovra_devices, which the floor table does not link' "$work/links.txt"
expect 'a bad include and a bad link' 1 'platform/Low.h (floor 1) includes console/High.h (floor 8)' "$work/links.txt"
fresh
n=$((n + 1))
bash "$check" "$work/tree" "$work/no-such-links.txt" > /dev/null 2>&1
[ $? = 2 ] || { echo "FAIL a links file that is not there: not exit 2"; failed=1; }

# A row whose floor is no number.
fresh
sed -i 's/^| 4 | `ovra_devices`/| four | `ovra_devices`/' "$work/tree/docs/ARCHITECTURE.md"
expect 'a floor that is no number' 2

if [ $failed -ne 0 ]; then
    exit 1
fi
echo "$((n)) cases passed"
