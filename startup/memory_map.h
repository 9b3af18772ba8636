/* The loader's memory map: the build settings (generated config.h), the
 * SoC's facts and the fixed constants. Included by C++, by assembly and by
 * the link map, so it holds nothing but preprocessor definitions outside
 * the C++ block. */
#ifndef QUENMAR_MEMORY_MAP_H
#define QUENMAR_MEMORY_MAP_H

#include "config.h"
#include "platform/soc.h"

#define RESERVED_SIZE   0x80000
/* Eight 32-bit words; their order is fixed by the link map. */
#define VARIABLES_SIZE  32
/* The O32 stack's alignment, and room enough for the loader's deepest
 * chain of calls (well under 1 KiB). */
#define STACK_ALIGNMENT 16
#define STACK_MIN_SIZE  0x400

#if defined(__cplusplus)
#include <stdint.h>

/* Points of the link map. Their addresses are the values; they hold no
 * storage of their own. */
extern "C" {
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];
extern uint32_t decoder_workspace[];
}

static_assert((LOADER_BASE) % CACHE_LINE_SIZE == 0, "LOADER_BASE must be line aligned");
static_assert((KERNEL_ADDRESS) % 4 == 0, "KERNEL_ADDRESS must be word aligned");
static_assert((STACK_SIZE) % STACK_ALIGNMENT == 0 && (STACK_SIZE) >= STACK_MIN_SIZE, "STACK_SIZE too small or unaligned");
static_assert((LOADER_BASE) > (KERNEL_ADDRESS), "the kernel is decoded below the loader");
#endif

#endif
