/*
 * Logs UART and cache calls and answers line status loads from a script, so a test can prepare,
 * run loader code and read back what it did. The state is shared by the whole process, so tests
 * reset it between runs; neither reset touches halt_target. The two logs are separate and keep no
 * order between UART and cache calls.
 */
#include "platform/platform.h"

#include <cstdlib>

namespace quenmar {
namespace host {

namespace {
std::vector<uart_access> uart_log;
std::vector<uint32_t> line_status_script;
size_t line_status_next;
uint32_t line_status_afterwards = UART_LSR_IDLE;
size_t loads_left; // 0: no limit
std::vector<cache_access> cache_log;
} // namespace

std::jmp_buf* halt_target;

void uart_reset()
{
	uart_log.clear();
	line_status_script.clear();
	line_status_next = 0;
	line_status_afterwards = UART_LSR_IDLE;
	loads_left = 0;
}

void uart_script_line_status(std::vector<uint32_t> reads, uint32_t afterwards)
{
	line_status_script = std::move(reads);
	line_status_next = 0;
	line_status_afterwards = afterwards;
}

// The halting load is counted too: 2 is stored as 3, so two loads return and the third halts.
void uart_halt_after_loads(size_t loads) { loads_left = loads != 0 ? loads + 1 : 0; }

// This refers to the live log, which later accesses extend and uart_reset empties.
const std::vector<uart_access>& uart_accesses() { return uart_log; }

std::string uart_bytes_sent()
{
	std::string sent;
	for (const uart_access& a : uart_log)
		if (a.store)
			sent += static_cast<char>(a.value & 0xFF);
	return sent;
}

void cache_reset() { cache_log.clear(); }
const std::vector<cache_access>& cache_accesses() { return cache_log; }

} // namespace host

uint32_t uart_load_line_status()
{
	using namespace host;
	// The halt comes before the script and the log, so the halting load uses up no scripted value
	// and leaves no entry.
	if (loads_left != 0 && --loads_left == 0)
		platform_halt();
	uint32_t value = line_status_next < line_status_script.size()
	                     ? line_status_script[line_status_next++]
	                     : line_status_afterwards;
	uart_log.push_back({false, value});
	return value;
}

void uart_store_transmit(uint32_t word) { host::uart_log.push_back({true, word}); }

void cache_writeback_invalidate_data(uintptr_t line) { host::cache_log.push_back({CACHE_HIT_WRITEBACK_INV_D, line}); }
void cache_invalidate_instruction(uintptr_t line) { host::cache_log.push_back({CACHE_HIT_INVALIDATE_I, line}); }

void platform_halt()
{
	// The function that called setjmp must still be running when this jumps.
	if (host::halt_target)
		std::longjmp(*host::halt_target, 1);
	std::abort();
}

} // namespace quenmar
