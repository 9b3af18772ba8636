// Target side of the platform seam: MIPS32r2, UART through KSEG1.
#ifndef QUENMAR_PLATFORM_MIPS_H
#define QUENMAR_PLATFORM_MIPS_H

#include <stdint.h>
#include "platform/soc.h"
#include "startup/memory_map.h"

namespace quenmar {

constexpr uintptr_t UART_TRANSMIT = (CONSOLE_UART_BASE) + UART_TRANSMIT_OFFSET;
constexpr uintptr_t UART_LINE_STATUS = (CONSOLE_UART_BASE) + UART_LINE_STATUS_OFFSET;

// One fresh 32-bit load of the device per call: volatile keeps the compiler
// from merging or hoisting it out of a wait loop.
inline uint32_t uart_load_line_status()
{
	return *reinterpret_cast<volatile uint32_t*>(UART_LINE_STATUS);
}

inline void uart_store_transmit(uint32_t word)
{
	*reinterpret_cast<volatile uint32_t*>(UART_TRANSMIT) = word;
}

// Hit_Writeback_Inv_D: write a dirty line to memory and drop it.
inline void cache_writeback_invalidate_data(uintptr_t line)
{
	asm volatile("cache %1, 0(%0)" : : "r"(line), "i"(CACHE_HIT_WRITEBACK_INV_D) : "memory");
}

// Hit_Invalidate_I: drop the line from the instruction cache.
inline void cache_invalidate_instruction(uintptr_t line)
{
	asm volatile("cache %1, 0(%0)" : : "r"(line), "i"(CACHE_HIT_INVALIDATE_I) : "memory");
}

[[noreturn]] inline void platform_halt()
{
	for (;;)
		asm volatile("");
}

} // namespace quenmar

#endif
