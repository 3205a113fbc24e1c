#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer under the address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for the given number of seconds (default 60), as many at
# once as there are cores. The committed seeds (fuzz/corpus/<target>) are run first; new inputs
# gather in build/fuzz/corpus/<target>. A crash keeps its input in build/fuzz/crashes/<target>/,
# prints the target's log and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(session_line record json settings url rfc3339 reader_agreement)
dir=build/fuzz
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

run_target() {
  local target=$1 dict=()
  mkdir -p "$dir/corpus/$target" "$dir/crashes/$target" "$dir/logs"
  case $target in url | rfc3339) ;; *) dict=(-dict=fuzz/json.dict) ;; esac
  "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/crashes/$target/" "${dict[@]}" \
    "$dir/corpus/$target" "fuzz/corpus/$target" >"$dir/logs/$target.log" 2>&1 && rc=0 || rc=$?
  echo "$rc" >"$dir/logs/$target.rc"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  if [[ $(cat "$dir/logs/$target.rc") == 0 ]]; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$target.log" | tail -1)
  printf '%-18s %12s executions  %s\n' "$target" "${runs:-?}" "$status"
  if [[ $status == FAILED ]]; then
    tail -n 60 "$dir/logs/$target.log"
    ls "$dir/crashes/$target"
  fi
done
exit "$failed"
