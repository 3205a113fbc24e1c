#!/usr/bin/env bash
# Builds and runs every test twice: as released (optimised) and under the address and
# undefined-behaviour sanitizers. Fails when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQM_WERROR=ON -DQM_TEST_HOOKS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON

# --- Page checks: type check and lint of the page script, then the page tests in headless Chromium.
npx --no-install tsc --noEmit --checkJs -p tsconfig.json
npx --no-install eslint ui tests/page
# The real-command journeys drive the Release build's command bridge and test collection server.
QM_COMMAND_BRIDGE=build/release/tests/command_bridge QM_COLLECTION_SERVER=build/release/tests/collection_server_main \
  node --test tests/page/

# --- Fuzzing: a short run of every fuzz target (clang, libFuzzer, address and undefined-behaviour
# sanitizers). The long runs: ./scripts/fuzz.sh SECONDS_PER_TARGET. ---
./scripts/fuzz.sh 45
