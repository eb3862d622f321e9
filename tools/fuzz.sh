#!/usr/bin/env bash
# `make fuzz`: libFuzzer over each fuzz target of tests/fuzz for SECONDS seconds, from its seeds
# (the project's own files) and the corpus earlier runs grew. One line of figures per target;
# a finding is kept in FUZZ_BUILD/findings and ends the run with status 1.
#   tools/fuzz.sh FUZZ_BUILD SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(scenario image picture gdb_packet state)
mkdir -p "$build/findings" "$build/logs"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  log="$build/logs/$t.log"
  if "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "$build/seeds/$t" >"$log" 2>&1; then
    result="no finding"
  else
    result="FINDING, see $log and $build/findings/"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  echo "fuzz_$t: ${runs:-?} executions in $seconds s (${speed:-?} a second), corpus of $corpus inputs: $result"
done
exit $status
