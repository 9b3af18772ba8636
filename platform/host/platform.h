// Host side of the platform seam: doubles that record what the loader asks
// of the hardware, so tests can check every access and its order.
#ifndef QUENMAR_PLATFORM_HOST_H
#define QUENMAR_PLATFORM_HOST_H

#include <stdint.h>
#include <csetjmp>
#include <string>
#include <vector>

#include "platform/soc.h"

namespace quenmar {

uint32_t uart_load_line_status();
void uart_store_transmit(uint32_t word);
void cache_writeback_invalidate_data(uintptr_t line);
void cache_invalidate_instruction(uintptr_t line);
[[noreturn]] void platform_halt();

namespace host {

struct uart_access {
	bool store;      // false: a load of the line status register
	uint32_t value;  // the word stored, or the word the load returned
};

// Forget every access; the line status register reads UART_LSR_IDLE from
// now on.
void uart_reset();
// The next loads of the line status register return `reads` in order, then
// `afterwards` for ever.
void uart_script_line_status(std::vector<uint32_t> reads, uint32_t afterwards = UART_LSR_IDLE);
// After `loads` more loads of the line status register the next one calls
// platform_halt() instead (once), so a wait that would never end can be
// watched; 0 (also after uart_reset) sets no limit.
void uart_halt_after_loads(size_t loads);
const std::vector<uart_access>& uart_accesses();
// Bits 7:0 of every word stored, in order: the byte stream on the line.
std::string uart_bytes_sent();

struct cache_access {
	uint32_t op;     // CACHE_HIT_WRITEBACK_INV_D or CACHE_HIT_INVALIDATE_I
	uintptr_t line;
};

void cache_reset();
const std::vector<cache_access>& cache_accesses();

// platform_halt() longjmps here (value 1) so a test can watch a halt without
// dying; with no target set it aborts.
extern std::jmp_buf* halt_target;

} // namespace host
} // namespace quenmar

#endif
