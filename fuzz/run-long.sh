#!/usr/bin/env bash
# Runs each fuzz target of build-fuzz in turn, niced on one core, for the seconds given per target
# (NAME=SECONDS ...) or until FUZZ_RUNS executions (10 million unless set), whichever comes first,
# with its dictionary (fuzz/dicts/NAME.dict) where there is one. New inputs go
# to build-fuzz/corpus/NAME, findings to build-fuzz/artifacts/NAME/; the final statistics of each
# run (executions, coverage) end up in build-fuzz/logs/NAME.log.
set -u
runs=${FUZZ_RUNS:-10000000}
cd "$(dirname "$0")/.."
for target in "$@"; do
  n=${target%%=*}; secs=${target#*=}
  f=$(find build-fuzz/fuzz -type f -executable -name "$n" | head -1)
  [ -n "$f" ] || { echo "no target $n"; continue; }
  mkdir -p build-fuzz/corpus/$n build-fuzz/artifacts/$n build-fuzz/logs
  dict=""; [ -f fuzz/dicts/$n.dict ] && dict="-dict=fuzz/dicts/$n.dict"
  seeds=$(find fuzz -type d -path "*corpus/$n"); [ $n = fuzz_harvest ] && seeds="$seeds tests/fixtures/pages"
  nice -n 10 "$f" -max_total_time=$secs -runs=$runs -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 $dict \
    -artifact_prefix=build-fuzz/artifacts/$n/ build-fuzz/corpus/$n $seeds > build-fuzz/logs/$n.log 2>&1
  echo "$n exit $? $(grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' build-fuzz/logs/$n.log | tr '\n' ' ')"
done
