#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the thread tests under
# ThreadSanitizer, and each fuzz target for a few seconds.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh

jobs=$(nproc)
out=${OVRA_BUILD_ROOT:-$top/build-ci}
fuzz_seconds=${OVRA_FUZZ_SECONDS:-5}
export CCACHE_DIR=${CCACHE_DIR:-$out/ccache}
export CTEST_OUTPUT_ON_FAILURE=1
# Tests never need a desktop; sanitizers report every leak and race.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Test runs keep their settings and logs out of the user's folders.
export XDG_CONFIG_HOME="$out/home/config" XDG_DATA_HOME="$out/home/data" XDG_RUNTIME_DIR="$out/home/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

step() { printf '\n==== %s ====\n' "$*"; }

# A stage's build tree goes once its tests pass, so the four builds never hold
# the disk at once; OVRA_KEEP_BUILDS=1 keeps them for a rerun.
done_with() {
  [ "${OVRA_KEEP_BUILDS:-0}" = 1 ] || rm -rf "$1"
}

configure_build() { # dir, target, cmake args...
  local dir=$1 target=$2; shift 2
  cmake -S "$top" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" --target "$target"
}

# What a failed stage leaves for a look afterwards: the names of its failed tests, the
# output of every test it ran (ctest's full log and a JUnit file) and the logs of failed
# fuzz targets. Outside the build trees, so done_with never takes it; emptied at each run.
kept="$out/test-logs"

# Runs one stage's tests; on a failure names the failed tests and where their output is.
run_tests() { # stage, build dir, ctest args...
  local stage=$1 dir=$2; shift 2
  if ctest --test-dir "$dir" -j "$jobs" --output-junit "$kept/$stage.xml" "$@"; then
    return 0
  fi
  local failed="$dir/Testing/Temporary/LastTestsFailed.log"
  cp "$dir/Testing/Temporary/LastTest.log" "$kept/$stage.log" 2>/dev/null || true
  step "$stage: failed tests"
  if [ -s "$failed" ]; then
    cp "$failed" "$kept/$stage.failed"
    cut -d: -f2- "$failed" | sed 's/^/  /'
  else
    echo "  (ctest named none: it did not get to run them)"
  fi
  echo "their output: $kept/$stage.log and $kept/$stage.xml"
  echo "again, those alone: ctest --test-dir $dir --rerun-failed --output-on-failure"
  return 1
}

mkdir -p "$out"
rm -rf "$kept"
mkdir -p "$kept"
df -h "$out" | tail -1 | awk '{print "disk free where the builds go: " $4}'

step "normal build"
configure_build "$out/normal" all -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "tests"
run_tests normal "$out/normal" --timeout 600 || exit 1
done_with "$out/normal"

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
configure_build "$out/asan" all -DCMAKE_BUILD_TYPE=Debug -DOVRA_SANITIZE=address,undefined -DOVRA_BENCH=OFF
step "tests under ASan + UBSan"
run_tests asan "$out/asan" --timeout 900 || exit 1
done_with "$out/asan"

step "ThreadSanitizer build"
configure_build "$out/tsan" all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_SANITIZE=thread -DOVRA_BENCH=OFF
step "thread tests under TSan"
run_tests tsan "$out/tsan" -L threads --timeout 900 || exit 1
done_with "$out/tsan"

step "fuzz targets"
CC=clang-14 CXX=clang++-14 configure_build "$out/fuzz" ovra_fuzz_all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_FUZZ=ON -DOVRA_BENCH=OFF
# One target: its working corpus first (new finds go there, outside the build tree so
# they outlive done_with for the next run), then the kept seeds, read only. Its status
# goes beside its log.
fuzz_one() { # target
  local f=$1 name corpus seeds=()
  name=$(basename "$f")
  corpus="$out/fuzz-corpus/$name"
  mkdir -p "$corpus"
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  local rc=0
  "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" "${seeds[@]}" \
    >"$out/fuzz/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$out/fuzz/$name.rc"
}
# The targets run side by side, a core each; their verdicts follow in name order.
targets=()
for f in "$out"/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] && targets+=("$f")
done
running=0
for f in "${targets[@]}"; do
  fuzz_one "$f" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
fuzz_pass=0
fuzz_fail=0
fuzz_failed=()
for f in "${targets[@]}"; do
  name=$(basename "$f")
  if [ "$(cat "$out/fuzz/$name.rc" 2>/dev/null)" = 0 ]; then
    echo "fuzz $name: ok"
    fuzz_pass=$((fuzz_pass + 1))
  else
    echo "fuzz $name: FAILED"; tail -40 "$out/fuzz/$name.log"
    cp "$out/fuzz/$name.log" "$kept/fuzz-$name.log"
    fuzz_failed+=("$name")
    fuzz_fail=$((fuzz_fail + 1))
  fi
done
echo "fuzz: $fuzz_pass passed, $fuzz_fail failed"
if [ "$fuzz_fail" -ne 0 ]; then
  step "fuzz: failed targets"
  printf '  %s\n' "${fuzz_failed[@]}"
  echo "their logs: $kept/fuzz-<name>.log"
  exit 1
fi
done_with "$out/fuzz"
