#!/bin/sh
# Benchmarks: figures, not tests. They build in a tree of their own, without
# sanitizers and optimised, beside the images that `make bench` built first.
#
#   tools/bench.sh [build]
set -eu

root=$(cd "${1:-build}" && pwd)
bench=$root/bench

cmake -S . -B "$bench" -DQUENMAR_TESTS=ON -DCMAKE_BUILD_TYPE=Release -DQUENMAR_BUILD_DIR="$root" > /dev/null

# ---- decoder: payload_decode against liblzma -----------------------------------
cmake --build "$bench" -j --target decode_bench > /dev/null
echo "== decoder: wall time"
"$bench/bench/decode_bench" --save-payload "$bench/decode.lzma"

# Instruction counts are stable where wall time is not; each decoder alone,
# counted from its entry function down.
echo "== decoder: x86-64 instructions per decoded byte (callgrind)"
size=$(od -An -tu4 -j5 -N4 "$bench/decode.lzma" | tr -d ' ')
for decoder in quenmar liblzma; do
	valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="run_$decoder" \
		"$bench/bench/decode_bench" --payload "$bench/decode.lzma" --only "$decoder" 2> "$bench/callgrind.$decoder.log" > /dev/null
	collected=$(sed -n 's/^==[0-9]*== Collected : *\([0-9]*\).*/\1/p' "$bench/callgrind.$decoder.log")
	awk -v n="$collected" -v s="$size" -v d="$decoder" \
		'BEGIN { printf "%-8s %12d instructions, %6.1f per byte\n", d, n, n / s }'
done | tee "$bench/callgrind.txt"
awk 'NR == 1 { q = $4 } NR == 2 { l = $4 } END { printf "instruction ratio quenmar / liblzma: %.2f\n", q / l }' \
	"$bench/callgrind.txt"

# ---- boot ---------------------------------------------------------------------
# The whole image with a multi-megabyte kernel on the emulated core: MIPS
# instructions to the kernel's first, and the loader's size.
cmake --build "$bench" -j --target boot_bench > /dev/null
echo "== boot: emulated 74Kf, entry to the kernel's first instruction"
"$bench/bench/boot_bench"
