#!/usr/bin/env bash
# The long run of the crash tests: builds them (optimised, in build/release) and kills the scanning
# and the uploading process the given number of times each (default 300; the test suite makes 30).
set -euo pipefail
cd "$(dirname "$0")/.."

kills=${1:-300}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target crash_tests
QM_CRASH_KILLS=$kills build/release/tests/crash_tests
