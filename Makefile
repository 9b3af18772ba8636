# make        build the loader image: build/loader.bin and build/loader.elf
# make check  build everything and run every test
# make boot   build the image and boot it on an emulated MIPS core
# make bench  run the benchmarks (figures, not tests)
#
# Build settings live in config.mk; pass NAME=value to override one.
# `make image PAYLOAD=... OUT=dir` links a further image into dir, reusing
# the compiled objects (the tests use it).

include config.mk

MAKEFLAGS += --no-print-directory
# Images that the tests link for themselves get the same settings.
export LOADER_BASE KERNEL_ADDRESS CONSOLE_UART_BASE STACK_SIZE MEMORY_SIZE

BUILD := build
OUT   ?= $(BUILD)
TGT   := $(BUILD)/target
HOST  := $(BUILD)/host
CROSS ?= mipsel-linux-gnu-

CXX_T := $(CROSS)g++
LD_T  := $(CROSS)ld
OBJCOPY_T := $(CROSS)objcopy

ARCH_FLAGS := -march=mips32r2 -EL -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float -mno-check-zero-division
FREESTANDING := -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-common -fno-stack-protector \
	-fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections
TARGET_CXXFLAGS := -std=c++20 $(ARCH_FLAGS) $(FREESTANDING) -Wall -Wextra -Werror -I. -I$(TGT)
TARGET_ASFLAGS := $(ARCH_FLAGS) -I. -I$(TGT)

# The decoder is the boot time: optimise it for speed, the rest for size.
# Scheduling before register allocation spills the decoder's registers and
# costs it about a tenth more instructions per byte.
OPT_decoder := -O2 -fno-schedule-insns
OPT_default := -Os
# The header is read once: the decoder's room is worth more than its speed.
$(TGT)/obj/decoder/header.cpp.o: OPT_decoder = $(OPT_default)

TARGET_CXX_SRCS := $(wildcard console/*.cpp decoder/*.cpp loader/*.cpp)
TARGET_ASM_SRCS := startup/startup.S platform/mips/handoff.S
TARGET_OBJS := $(patsubst %,$(TGT)/obj/%.o,$(TARGET_ASM_SRCS) $(TARGET_CXX_SRCS))

SETTINGS_H := $(TGT)/config.h

.PHONY: all image check boot bench deps host-tools clean FORCE
.DELETE_ON_ERROR:

all: image

deps:
	@tools/deps.sh build

# ---- settings -------------------------------------------------------------
# $(call update,TEXT) writes TEXT (printf escapes allowed) into the target only
# when it differs, so that what depends on it rebuilds exactly then.
update = @mkdir -p $(@D); printf '$(1)' > $@.new; cmp -s $@.new $@ && rm $@.new || mv $@.new $@

$(SETTINGS_H): FORCE | deps
	$(call update,/* Generated from config.mk and the make command line. */\n$\
#define LOADER_BASE $(LOADER_BASE)\n#define KERNEL_ADDRESS $(KERNEL_ADDRESS)\n$\
#define CONSOLE_UART_BASE $(CONSOLE_UART_BASE)\n#define STACK_SIZE $(STACK_SIZE)\n)

# What only the build, the tests and the emulator use; the loader never
# includes it, so a new value relinks and checks again but compiles nothing.
BOARD_H := $(TGT)/board.h
$(BOARD_H): FORCE | deps
	$(call update,/* Generated from config.mk and the make command line; not compiled into the loader. */\n$\
#define MEMORY_SIZE $(MEMORY_SIZE)\n#define KERNEL_ROOM ($(LOADER_BASE) - $(KERNEL_ADDRESS))\n)

# ---- host tools (CMake) ---------------------------------------------------
$(HOST)/CMakeCache.txt: CMakeLists.txt | deps
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENMAR_CONFIG_DIR=$(abspath $(TGT)) > /dev/null

host-tools: $(HOST)/CMakeCache.txt $(SETTINGS_H) $(BOARD_H)
	cmake --build $(HOST) -j --target mkpayload mkelf imgcheck

# ---- target objects -------------------------------------------------------
$(TGT)/obj/decoder/%.cpp.o: decoder/%.cpp $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) $(OPT_decoder) -MMD -c $< -o $@

$(TGT)/obj/%.cpp.o: %.cpp $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) $(OPT_default) -MMD -c $< -o $@

$(TGT)/obj/%.S.o: %.S $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_ASFLAGS) -MMD -c $< -o $@

-include $(TARGET_OBJS:.o=.d)

$(TGT)/loader.ld: startup/loader.ld.S $(SETTINGS_H)
	$(CXX_T) -E -P -x assembler-with-cpp -undef -I. -I$(TGT) $< -o $@

# ---- the demo kernel ------------------------------------------------------
$(BUILD)/demo/kernel.bin: tools/demo_kernel.S $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_ASFLAGS) -c $< -o $(BUILD)/demo/kernel.o
	$(LD_T) -EL -nostdlib -Ttext=$(KERNEL_ADDRESS) -e _start -o $(BUILD)/demo/kernel.out $(BUILD)/demo/kernel.o
	$(OBJCOPY_T) -O binary -j .text $(BUILD)/demo/kernel.out $@

# ---- payload, raw image, container ----------------------------------------
# What the payload is made from; rewritten only when the choice changes.
$(OUT)/payload.source: FORCE | deps
	$(call update,KERNEL=$(KERNEL) PAYLOAD=$(PAYLOAD) KERNEL_ADDRESS=$(KERNEL_ADDRESS) LOADER_BASE=$(LOADER_BASE)\n)

ROOM = $$(( $(LOADER_BASE) - $(KERNEL_ADDRESS) ))

ifeq ($(strip $(PAYLOAD)),)
$(OUT)/payload.lzma: $(KERNEL) $(OUT)/payload.source | host-tools
	$(HOST)/image/mkpayload --kernel $(KERNEL) --room $(ROOM) --out $@
else
$(OUT)/payload.lzma: $(PAYLOAD) $(OUT)/payload.source | host-tools
	$(HOST)/image/mkpayload --payload $(PAYLOAD) --room $(ROOM) --out $@
endif

$(OUT)/payload.o: image/payload.S $(OUT)/payload.lzma
	$(CXX_T) $(TARGET_ASFLAGS) -Wa,-I$(OUT) -c $< -o $@

# The board's memory size that the link is checked against; a new one checks again.
$(OUT)/memory.size: FORCE | deps
	$(call update,MEMORY_SIZE=$(MEMORY_SIZE)\n)

$(OUT)/loader.out: $(TARGET_OBJS) $(OUT)/payload.o $(TGT)/loader.ld $(OUT)/memory.size
	$(LD_T) -EL -nostdlib --no-undefined --orphan-handling=error --gc-sections \
		-T $(TGT)/loader.ld -Map $(OUT)/loader.map -o $@ $(TARGET_OBJS) $(OUT)/payload.o
	$(HOST)/image/imgcheck --linked $@ --payload $(OUT)/payload.lzma \
		--kernel-address $(KERNEL_ADDRESS) --memory-size $(MEMORY_SIZE)

$(OUT)/loader.bin: $(OUT)/loader.out
	$(OBJCOPY_T) -O binary -j .text -j .rodata -j .payload $< $@

$(OUT)/loader.elf: $(OUT)/loader.bin | host-tools
	$(HOST)/image/mkelf --image $< --address $(KERNEL_ADDRESS) --out $@

image: $(OUT)/loader.elf

# ---- tests, boot, benchmarks ------------------------------------------------
# These need more packages than the image; configuring again lets CMake find them.
# FUZZ_SECONDS=N runs the decoder fuzzer for N seconds; without it, CMake's default.
CONFIGURE_HOST = cmake -S . -B $(HOST) -DQUENMAR_CONFIG_DIR=$(abspath $(TGT)) \
	$(if $(FUZZ_SECONDS),-DQUENMAR_FUZZ_SECONDS=$(FUZZ_SECONDS),-UQUENMAR_FUZZ_SECONDS) > /dev/null

check:
	@tools/deps.sh check
	$(MAKE) --no-print-directory image
	$(CONFIGURE_HOST)
	cmake --build $(HOST) -j
	cd $(HOST) && ctest --output-on-failure -j$$(nproc)

boot:
	@tools/deps.sh check
	$(MAKE) --no-print-directory image
	$(CONFIGURE_HOST)
	cmake --build $(HOST) -j --target boot
	$(HOST)/tools/boot/boot $(OUT)/loader.elf

bench:
	@tools/deps.sh bench
	$(MAKE) --no-print-directory image
	tools/bench.sh

clean:
	rm -rf $(BUILD)
