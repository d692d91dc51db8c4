#!/usr/bin/env bash
# Installs what is missing, builds the console and the tools (ovra-sim, ovra_setupwriter)
# and starts the console on the bundled demo site.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
build=${OVRA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target ovra ovra-sim ovra_setupwriter ovra_demo_site
# The demo site (setup.kxs and its group file) is written at the top of the build
# folder; the console runs in it.
cd "$build"
exec "$build/console/ovra" DEMO "$@"
