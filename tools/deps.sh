#!/bin/sh
# Installs what a step needs and is missing: `deps.sh build` for the image,
# `deps.sh check` for the tests too, `deps.sh bench` for the benchmarks.
# As root it runs apt-get; otherwise it prints the one line to run and stops.
set -eu

build="make cmake g++ pkg-config g++-mipsel-linux-gnu binutils-mipsel-linux-gnu liblzma-dev"
check="$build libgtest-dev libunicorn-dev clang libclang-rt-14-dev xz-utils"
bench="$check valgrind"

case "${1:-build}" in
build) want=$build ;;
check) want=$check ;;
bench) want=$bench ;;
*) echo "usage: $0 build|check|bench" >&2; exit 2 ;;
esac

missing=
for p in $want; do
	status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
	case "$status" in
	*" installed") ;;
	*) missing="$missing $p" ;;
	esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
	echo "installing:$missing" >&2
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq
	# shellcheck disable=SC2086
	apt-get install -y -qq --no-install-recommends $missing >&2
else
	echo "missing packages:$missing" >&2
	echo "run: sudo apt-get install -y$missing" >&2
	exit 1
fi
