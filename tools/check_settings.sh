#!/bin/sh
# Checks the build settings before anything is built:
#   check_settings.sh MADE NAME=VALUE...
# for LOADER_BASE, KERNEL_ADDRESS, CONSOLE_UART_BASE, STACK_SIZE, MEMORY_SIZE,
# KERNEL and PAYLOAD; MADE is the one input file that make builds itself
# (the demo kernel), which need not exist yet. Says on stderr what is wrong
# with each refused setting and exits 1; otherwise prints the five numbers,
# in that order, as 0x%08X, so that two spellings of a value are one.
set -u

root=$(dirname "$0")/..
# The SoC's, the memory map's and the container's facts, from their one home.
fact() { sed -n "s/^#define $1 *\([0-9A-Fa-fx]*\).*/\1/p" "$2"; }
KSEG0_BASE=$(($(fact KSEG0_BASE "$root/platform/soc.h")))
KSEG1_BASE=$(($(fact KSEG1_BASE "$root/platform/soc.h")))
KSEG_SIZE=$(($(fact KSEG_SIZE "$root/platform/soc.h")))
PAGE_SIZE=$(($(fact MEMORY_PAGE_SIZE "$root/platform/soc.h")))
CACHE_LINE_SIZE=$(($(fact CACHE_LINE_SIZE "$root/platform/soc.h")))
STACK_ALIGNMENT=$(($(fact STACK_ALIGNMENT "$root/startup/memory_map.h")))
STACK_MIN=$(($(fact STACK_MIN_SIZE "$root/startup/memory_map.h")))
SEGMENT_ALIGNMENT=$(($(fact CONTAINER_SEGMENT_OFFSET "$root/image/container.h")))
# A sane bound: the loader's calls take well under 1 KiB.
STACK_MAX=0x100000

made=$1
shift
LOADER_BASE='' KERNEL_ADDRESS='' CONSOLE_UART_BASE='' STACK_SIZE='' MEMORY_SIZE='' KERNEL='' PAYLOAD=''
for setting; do
	case ${setting%%=*} in
	LOADER_BASE | KERNEL_ADDRESS | CONSOLE_UART_BASE | STACK_SIZE | MEMORY_SIZE | KERNEL | PAYLOAD)
		eval "${setting%%=*}=\${setting#*=}" ;;
	*) echo "check_settings.sh: unknown setting $setting" >&2; exit 2 ;;
	esac
done

refused=0
refuse() {
	echo "settings: $1" >&2
	refused=1
}
hex() { printf '0x%08X' "$1"; }

# A 32-bit number, hex (0x...) or decimal, into the variable $1; a refusal
# and 1 otherwise.
number() {
	text=''
	eval "text=\$$1"
	case $text in
	0[xX]*) digits=${text#0[xX]} base=16 ;;
	*) digits=$text base=10 ;;
	esac
	valid=1
	case $base:$digits in
	16: | 10: | 16:*[!0-9A-Fa-f]* | 10:*[!0-9]*) valid=0 ;;
	esac
	if [ $valid = 1 ]; then
		# Leading zeros would make the shell read octal.
		while case $digits in 0?*) true ;; *) false ;; esac; do digits=${digits#0}; done
		if [ $base = 16 ]; then
			[ ${#digits} -le 8 ] || valid=0
			digits=0x$digits
		elif [ ${#digits} -gt 10 ] || [ $((digits)) -gt 4294967295 ]; then
			valid=0
		fi
	fi
	if [ $valid = 0 ]; then
		refuse "$1=$text is not a 32-bit number: write it in hex (0x...) or in decimal"
		return 1
	fi
	eval "$1=\$((digits))"
}

# Which segment an address lies in, and what it would be in KSEG0 or KSEG1.
segment() {
	if [ "$1" -lt $KSEG_SIZE ]; then echo "a physical address"
	elif [ "$1" -ge $KSEG0_BASE ] && [ "$1" -lt $((KSEG0_BASE + KSEG_SIZE)) ]; then echo "in KSEG0"
	elif [ "$1" -ge $KSEG1_BASE ] && [ "$1" -lt $((KSEG1_BASE + KSEG_SIZE)) ]; then echo "in KSEG1"
	else echo "outside KSEG0 and KSEG1"
	fi
}
seen_at() {  # address segment base: the same memory seen through that segment
	if [ "$(segment "$1")" = "outside KSEG0 and KSEG1" ]; then return; fi
	echo ": in $2 the same memory is $(hex $(($3 + $1 % KSEG_SIZE)))"
}
in_kseg0() {  # name value why
	if [ "$(segment "$2")" != "in KSEG0" ]; then
		refuse "$1=$(hex "$2") is $(segment "$2"), not in KSEG0 ($(hex $KSEG0_BASE) to $(hex $((KSEG0_BASE + KSEG_SIZE - 1))))$(seen_at "$2" KSEG0 $KSEG0_BASE)"
		return 1
	fi
}
multiple() {  # name value of why
	if [ $(($2 % $3)) -ne 0 ]; then
		refuse "$1=$(hex "$2") is not a multiple of $(hex "$3"): $4"
		return 1
	fi
}

kernel_ok=0 loader_ok=0
if number KERNEL_ADDRESS && in_kseg0 KERNEL_ADDRESS "$KERNEL_ADDRESS" &&
	multiple KERNEL_ADDRESS "$KERNEL_ADDRESS" $SEGMENT_ALIGNMENT \
		"the container's one segment lies at that file offset and is aligned to it"; then
	kernel_ok=1
fi
if number LOADER_BASE && in_kseg0 LOADER_BASE "$LOADER_BASE" &&
	multiple LOADER_BASE "$LOADER_BASE" $CACHE_LINE_SIZE "the relocation copy moves whole cache lines"; then
	loader_ok=1
fi
if [ $kernel_ok = 1 ] && [ $loader_ok = 1 ] && [ "$KERNEL_ADDRESS" -ge "$LOADER_BASE" ]; then
	refuse "KERNEL_ADDRESS=$(hex "$KERNEL_ADDRESS") is not below LOADER_BASE=$(hex "$LOADER_BASE"): the kernel is decoded from KERNEL_ADDRESS up to the loader"
fi

uart_ok=0
if number CONSOLE_UART_BASE; then
	if [ "$(segment "$CONSOLE_UART_BASE")" = "in KSEG1" ]; then
		uart_ok=1
	else
		refuse "CONSOLE_UART_BASE=$(hex "$CONSOLE_UART_BASE") is $(segment "$CONSOLE_UART_BASE"), not in KSEG1 ($(hex $KSEG1_BASE) to $(hex $((KSEG1_BASE + KSEG_SIZE - 1))), where the UART is seen uncached)$(seen_at "$CONSOLE_UART_BASE" KSEG1 $KSEG1_BASE)"
	fi
	multiple CONSOLE_UART_BASE "$CONSOLE_UART_BASE" 4 "its registers are read and written as 32-bit words"
fi

if number STACK_SIZE; then
	if [ "$STACK_SIZE" -lt $((STACK_MIN)) ] || [ "$STACK_SIZE" -gt $((STACK_MAX)) ]; then
		refuse "STACK_SIZE=$(hex "$STACK_SIZE") is not from $(hex $((STACK_MIN))) ($((STACK_MIN / 1024)) KiB) to $(hex $((STACK_MAX))) ($((STACK_MAX >> 20)) MiB)"
	fi
	multiple STACK_SIZE "$STACK_SIZE" $STACK_ALIGNMENT "the stack pointer stays $STACK_ALIGNMENT-byte aligned"
fi

if number MEMORY_SIZE; then
	if [ "$MEMORY_SIZE" -gt $KSEG_SIZE ]; then
		refuse "MEMORY_SIZE=$(hex "$MEMORY_SIZE") is beyond the $(hex $KSEG_SIZE) bytes that KSEG0 reaches"
	elif [ $loader_ok = 1 ] && [ "$MEMORY_SIZE" -le $((LOADER_BASE - KSEG0_BASE)) ]; then
		refuse "MEMORY_SIZE=$(hex "$MEMORY_SIZE") does not reach LOADER_BASE=$(hex "$LOADER_BASE") (physical $(hex $((LOADER_BASE - KSEG0_BASE)))): the board would not hold the loader"
	elif [ $uart_ok = 1 ] && [ "$MEMORY_SIZE" -gt $(((CONSOLE_UART_BASE - KSEG1_BASE) / PAGE_SIZE * PAGE_SIZE)) ]; then
		refuse "MEMORY_SIZE=$(hex "$MEMORY_SIZE") reaches the $((PAGE_SIZE / 1024)) KiB page of the console UART's registers at physical $(hex $((CONSOLE_UART_BASE - KSEG1_BASE))): RAM ends below it"
	fi
fi

# A file that make can name: it splits names at spaces, expands $, ends a
# line at #, and reads %, :, ;, quotes and the like as its own.
file() {  # name path
	case $2 in
	'') refuse "$1 is empty: give the path of a file"; return ;;
	*[!A-Za-z0-9._/+-]*)
		refuse "$1=$2 holds a character that make cannot carry in a file name: use only letters, digits and . _ / + -"
		return ;;
	esac
	[ "$2" = "$made" ] && return
	if [ -d "$2" ]; then refuse "$1=$2 is a directory, not a file"
	elif [ ! -e "$2" ]; then refuse "$1=$2 does not exist"
	elif [ ! -f "$2" ]; then refuse "$1=$2 is not a regular file"
	elif [ ! -r "$2" ]; then refuse "$1=$2 cannot be read"
	fi
}
# PAYLOAD wins when set; KERNEL is then not used.
if [ -n "$PAYLOAD" ]; then file PAYLOAD "$PAYLOAD"; else file KERNEL "$KERNEL"; fi

[ $refused = 0 ] || exit 1
echo "$(hex "$LOADER_BASE") $(hex "$KERNEL_ADDRESS") $(hex "$CONSOLE_UART_BASE") $(hex "$STACK_SIZE") $(hex "$MEMORY_SIZE")"
