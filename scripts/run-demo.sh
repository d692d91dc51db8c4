#!/usr/bin/env bash
# Installs what is missing, builds the console and the tools (ovra-headless, ovra-sim, ovra_setupwriter)
# and starts the console on the bundled demo site.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
build=${OVRA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target ovra ovra-headless ovra-sim ovra_setupwriter \
  ovra_demo_site ovra_demo_movies ovra_demo_phone
# The demo site (setup.kxs, its group file, the phone list and the demo movies) is written at the top of the build
# folder; the console runs in it.
cd "$build"
exec "$build/console/ovra" DEMO "$@"
