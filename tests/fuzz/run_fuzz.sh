#!/bin/sh
# Runs the decoder fuzzer over its seeds for a bounded time. Fails on any
# finding; prints how many inputs ran.
#
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=16384 -print_final_stats=1 \
	-artifact_prefix="$work/" "$work/corpus" "$seeds" > "$work/fuzz.log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
if [ $status -ne 0 ]; then
	tail -60 "$work/fuzz.log"
	echo "decode fuzzer: FINDING after ${runs:-?} executions (inputs saved in $work)"
	exit 1
fi
echo "decode fuzzer: ${runs} executions in ${seconds} s, $(ls "$work/corpus" | wc -l) corpus inputs, no finding"
