#!/bin/sh
# Builds the decoder fuzzer with clang (the host build itself uses g++), seeds
# it with real streams from the standard compressor and runs it for a bounded
# time. Fails on any finding; prints how many inputs ran.
#
#   run_fuzz.sh SOURCE_DIR WORK_DIR CONFIG_DIR [SECONDS]
set -eu
src=$1 work=$2 config=$3 seconds=${4:-60}
mkdir -p "$work/seeds" "$work/corpus"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" -I"$config" -o "$work/decode_fuzz" \
	"$src/tests/fuzz/decode_fuzz.cpp" "$src/decoder/header.cpp" "$src/decoder/decode.cpp" \
	"$src/platform/host/variables.cpp"

# Eight little-endian bytes of $1.
le64() {
	n=$1 i=0
	while [ $i -lt 8 ]; do
		printf "\\$(printf '%03o' $((n & 255)))"
		n=$((n >> 8)) i=$((i + 1))
	done
}

# xz writes the unknown size and an end marker; an exact-size copy of each
# seed covers the other ending.
seed() {  # name input lc lp pb
	xz --format=lzma --lzma1=preset=6,lc=$3,lp=$4,pb=$5,dict=64KiB -c "$2" > "$work/seeds/$1.lzma"
	size=$(wc -c < "$2")
	{ head -c 5 "$work/seeds/$1.lzma"; le64 "$size"; tail -c +14 "$work/seeds/$1.lzma"; } > "$work/seeds/$1.exact.lzma"
}
libc=/usr/mipsel-linux-gnu/lib/libc.so.6
if [ -f "$libc" ]; then
	head -c 6000 "$libc" > "$work/mips.bin"
	seed mips "$work/mips.bin" 1 2 2
	seed mips-lc0 "$work/mips.bin" 0 4 4
fi
cat "$src/decoder/decode.cpp" "$src/decoder/payload.h" > "$work/text.bin"
seed text "$work/text.bin" 3 0 2
head -c 3000 /dev/zero > "$work/zeros.bin"
seed zeros "$work/zeros.bin" 0 0 0
: > "$work/empty.bin"
seed empty "$work/empty.bin" 4 0 0

status=0
"$work/decode_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=16384 -print_final_stats=1 \
	-artifact_prefix="$work/" "$work/corpus" "$work/seeds" > "$work/fuzz.log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log")
if [ $status -ne 0 ]; then
	tail -60 "$work/fuzz.log"
	echo "decode fuzzer: FINDING after ${runs:-?} executions (inputs saved in $work)"
	exit 1
fi
echo "decode fuzzer: ${runs} executions in ${seconds} s, $(ls "$work/corpus" | wc -l) corpus inputs, no finding"
