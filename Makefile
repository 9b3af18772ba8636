# make        build the loader image: build/loader.bin and build/loader.elf
# make check  build everything and run every test
# make boot   build the image and boot it on an emulated MIPS core
#             (BOOT_FLAGS="--budget N" sets its instruction budget)
# make bench  run the benchmarks (figures, not tests)
#
# Build settings live in config.mk; pass NAME=value to override one.

include config.mk

MAKEFLAGS += --no-print-directory
BUILD := build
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
TARGET_ASM_SRCS := startup/startup.S platform/mips/kernel_enter.S
TARGET_OBJS := $(patsubst %,$(TGT)/obj/%.o,$(TARGET_ASM_SRCS) $(TARGET_CXX_SRCS))

SETTINGS_H := $(TGT)/config.h
DEMO_KERNEL := $(BUILD)/demo/kernel.bin

.PHONY: all image test-images check boot bench deps clean FORCE
.DELETE_ON_ERROR:

all: image

deps:
	@tools/deps.sh build

# ---- settings -------------------------------------------------------------
# Checked once, while make reads this file, for every goal that builds:
# nothing runs on a refused setting. The numbers then take one spelling, so
# that two spellings of a value rebuild nothing. Paths go to the check as
# written, unexpanded, so that it sees what make would do with them.
quote = '$(subst ','\'',$(1))'
ifneq ($(filter-out clean deps,$(or $(MAKECMDGOALS),all)),)
CHECKED := $(shell tools/check_settings.sh $(call quote,$(DEMO_KERNEL)) \
	$(foreach s,LOADER_BASE KERNEL_ADDRESS CONSOLE_UART_BASE STACK_SIZE MEMORY_SIZE,$(call quote,$(s)=$($(s)))) \
	$(foreach s,KERNEL PAYLOAD,$(call quote,$(s)=$(value $(s)))))
ifneq ($(.SHELLSTATUS),0)
$(error the build settings above are refused)
endif
override LOADER_BASE       := $(word 1,$(CHECKED))
override KERNEL_ADDRESS    := $(word 2,$(CHECKED))
override CONSOLE_UART_BASE := $(word 3,$(CHECKED))
override STACK_SIZE        := $(word 4,$(CHECKED))
override MEMORY_SIZE       := $(word 5,$(CHECKED))
endif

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
# The image tools build in a tree of their own, optimised and without the
# tests' sanitizers. They are real prerequisites of what they make, so a
# change to their sources remakes the outputs; the touch keeps a tool that
# cmake left alone from asking for its build again on every run.
TOOLS := $(BUILD)/tools
MKPAYLOAD := $(TOOLS)/image/mkpayload
IMGCHECK  := $(TOOLS)/image/imgcheck
MKELF     := $(TOOLS)/image/mkelf
IMAGE_TOOLS := $(MKPAYLOAD) $(IMGCHECK) $(MKELF)
CMAKE_TREE = -S . -DQUENMAR_BUILD_DIR=$(abspath $(BUILD)) > /dev/null

$(TOOLS)/CMakeCache.txt: | deps
	cmake -B $(TOOLS) -DCMAKE_BUILD_TYPE=Release $(CMAKE_TREE)

TOOL_SOURCES := $(wildcard CMakeLists.txt image/* tools/*.cpp tools/*.h decoder/* platform/soc.h \
	platform/host/variables.cpp loader/loader.h)

$(IMAGE_TOOLS) &: $(TOOL_SOURCES) | $(TOOLS)/CMakeCache.txt
	cmake --build $(TOOLS) -j --target $(notdir $(IMAGE_TOOLS))
	@touch $(IMAGE_TOOLS)

# ---- target objects -------------------------------------------------------
$(TGT)/obj/decoder/%.cpp.o: decoder/%.cpp $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) $(OPT_decoder) -MMD -MP -c $< -o $@

$(TGT)/obj/%.cpp.o: %.cpp $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_CXXFLAGS) $(OPT_default) -MMD -MP -c $< -o $@

$(TGT)/obj/%.S.o: %.S $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

-include $(TARGET_OBJS:.o=.d)

$(TGT)/loader.ld: startup/loader.ld.S $(SETTINGS_H)
	$(CXX_T) -E -P -x assembler-with-cpp -undef -I. -I$(TGT) $< -o $@

# ---- the demo kernel ------------------------------------------------------
$(DEMO_KERNEL): tools/demo_kernel.S platform/soc.h $(SETTINGS_H)
	@mkdir -p $(@D)
	$(CXX_T) $(TARGET_ASFLAGS) -c $< -o $(BUILD)/demo/kernel.o
	$(LD_T) -EL -nostdlib -Ttext=$(KERNEL_ADDRESS) -e _start -o $(BUILD)/demo/kernel.out $(BUILD)/demo/kernel.o
	$(OBJCOPY_T) -O binary -j .text $(BUILD)/demo/kernel.out $@

# ---- payload, raw image, container ----------------------------------------
# Any directory D holds one image: D/payload.lzma, linked behind the loader
# into D/loader.out and D/loader.bin, wrapped into D/loader.elf. The main
# image is build/; the tests' images are build/test-images/NAME/.

# What the main payload is made from; rewritten only when the choice changes.
$(BUILD)/payload.source: FORCE | deps
	$(call update,KERNEL=$(KERNEL) PAYLOAD=$(PAYLOAD) KERNEL_ADDRESS=$(KERNEL_ADDRESS) LOADER_BASE=$(LOADER_BASE)\n)

ROOM = $$(( $(LOADER_BASE) - $(KERNEL_ADDRESS) ))

ifeq ($(strip $(PAYLOAD)),)
$(BUILD)/payload.lzma: $(KERNEL) $(BUILD)/payload.source $(MKPAYLOAD)
	$(MKPAYLOAD) --kernel $(KERNEL) --room $(ROOM) --out $@
else
$(BUILD)/payload.lzma: $(PAYLOAD) $(BUILD)/payload.source $(MKPAYLOAD)
	$(MKPAYLOAD) --payload $(PAYLOAD) --room $(ROOM) --out $@
endif

%/payload.o: image/payload.S %/payload.lzma
	$(CXX_T) $(TARGET_ASFLAGS) -Wa,-I$* -c $< -o $@

# The board's memory size in board.h: a new one checks the link again.
%/loader.out: %/payload.o $(TARGET_OBJS) $(TGT)/loader.ld $(BOARD_H) $(IMGCHECK)
	$(LD_T) -EL -nostdlib --no-undefined --orphan-handling=error --gc-sections \
		-T $(TGT)/loader.ld -Map $*/loader.map -o $@ $(TARGET_OBJS) $*/payload.o
	$(IMGCHECK) --linked $@ --payload $*/payload.lzma \
		--kernel-address $(KERNEL_ADDRESS) --memory-size $(MEMORY_SIZE)

%/loader.bin: %/loader.out
	$(OBJCOPY_T) -O binary -j .text -j .rodata -j .payload $< $@

%/loader.elf: %/loader.bin $(MKELF)
	$(MKELF) --image $< --address $(KERNEL_ADDRESS) --out $@

image: $(BUILD)/loader.elf

# The images the boot tests and the boot benchmark run.
IMAGES   := $(BUILD)/test-images
FIXTURES := $(BUILD)/test-fixtures
MKFIXTURES := $(HOST)/tests/boot/mkfixtures
include tests/boot/images.mk

test-images: $(TEST_IMAGES:%=$(IMAGES)/%/loader.elf)

# Keep what lies between a fixture and its image (payloads, objects): make
# would delete such intermediates after a build and remake them every time.
.SECONDARY:

# ---- tests, boot, benchmarks ------------------------------------------------
# The tests' tree: configured on every run, so that packages installed since
# are found; a missing one stops the configuration with its name.
# FUZZ_SECONDS=N runs the decoder fuzzer for N seconds; without it, for 60.
CONFIGURE_HOST = cmake -B $(HOST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENMAR_TESTS=ON -DQUENMAR_SANITIZE=ON \
	$(if $(FUZZ_SECONDS),-DQUENMAR_FUZZ_SECONDS=$(FUZZ_SECONDS),-UQUENMAR_FUZZ_SECONDS) $(CMAKE_TREE)

$(MKFIXTURES): $(TOOL_SOURCES) $(wildcard tests/boot/fixtures.* tests/boot/mkfixtures.cpp) $(SETTINGS_H) $(BOARD_H)
	cmake --build $(HOST) -j --target mkfixtures
	@touch $@

# Everything is built before ctest starts: no test builds anything.
check:
	@tools/deps.sh check
	$(MAKE) image
	$(CONFIGURE_HOST)
	cmake --build $(HOST) -j
	$(MAKE) test-images
	cd $(HOST) && ctest --output-on-failure -j$$(nproc)

boot:
	@tools/deps.sh check
	$(MAKE) image
	$(CONFIGURE_HOST)
	cmake --build $(HOST) -j --target emulator
	$(HOST)/tools/emulator/emulator $(BOOT_FLAGS) $(BUILD)/loader.elf

bench:
	@tools/deps.sh bench
	$(MAKE) image
	$(CONFIGURE_HOST)
	cmake --build $(HOST) -j --target mkfixtures
	$(MAKE) test-images
	tools/bench.sh

clean:
	rm -rf $(BUILD)
