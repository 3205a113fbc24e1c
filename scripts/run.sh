#!/usr/bin/env bash
# Builds the program (installing the Debian packages it needs first) and starts it with its
# defaults: the data folder and Codex folder of the README's Data section. Arguments are passed
# to the program (e.g. --background).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run --target quillmarsh -j "${JOBS:-$(nproc)}"
exec build/run/quillmarsh "$@"
