# Build settings. Each has its one home here; override any of them with
# `make NAME=value`. They are fixed into the image when it is built.

# Link and run address of the loader image (KSEG0).
LOADER_BASE       ?= 0x82000000
# Where the boot firmware loads the container and where the kernel is
# decoded to and entered (KSEG0).
KERNEL_ADDRESS    ?= 0x80001000
# Console UART register block, seen through uncached KSEG1.
CONSOLE_UART_BASE ?= 0xBE000C00
# The loader's stack, directly above its variables.
STACK_SIZE        ?= 0x2000
# The board's RAM from physical 0; the build refuses an image that does not
# fit in it. Not compiled into the image.
MEMORY_SIZE       ?= 0x4000000
# The kernel: a raw image to compress (KERNEL), or a ready 13-byte-header
# LZMA file used as it is (PAYLOAD, which wins when set).
KERNEL            ?= build/demo/kernel.bin
PAYLOAD           ?=
