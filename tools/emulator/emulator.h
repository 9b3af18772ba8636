// The boot firmware on an emulated MIPS32r2 core (Unicorn): loads the
// container's segment, passes the arguments and runs the image in kernel
// mode, with a model of the console UART's two registers, a record of the
// UART accesses, CACHE operations, coprocessor 0 writes and barriers the
// image executes, and of the state in which the kernel is entered. Every
// record, the console text too, is capped, so a stuck loader cannot grow it
// without bound.
#ifndef QUENMAR_TOOLS_EMULATOR_EMULATOR_H
#define QUENMAR_TOOLS_EMULATOR_EMULATOR_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/soc.h"
#include "tools/files.h"

namespace quenmar::emulator {

using tool::bytes;

constexpr uint32_t BRANCH_TO_SELF = 0x1000ffff;  // b . (beq zero, zero, -1)

// KSEG0 and KSEG1 both map to physical memory from 0.
constexpr uint32_t physical(uint32_t address) { return address & (KSEG_SIZE - 1); }

// This build's settings (the generated config.h and board.h, which only
// emulator.cpp includes: their names would clash with the tests' own).
extern const uint32_t BUILD_UART_PHYSICAL;     // CONSOLE_UART_BASE's physical address
extern const uint32_t BUILD_MEMORY_SIZE;       // MEMORY_SIZE
// The UART's two registers at that address, physical.
extern const uint32_t UART_TRANSMIT, UART_LINE_STATUS;

// What the firmware boots, and what the emulator needs to know of the
// loader inside it.
struct boot_image {
	bytes segment;                    // the one loadable segment's contents
	uint32_t load_address = 0;        // its p_vaddr
	uint32_t entry = 0;               // e_entry
	uint32_t link_address = 0;        // where the image runs after relocation (LOADER_BASE)
	uint32_t bytes_before_payload = 0;  // from the image's start: scanned for the instructions recorded
	uint32_t loader_run_address = 0;  // linked; the hand-off is the first arrival at kernel_address after it
	uint32_t kernel_address = 0;      // where the kernel is entered
	std::map<std::string, uint32_t> symbols;  // of the linked loader, when read from one
};

// The container and the linked loader (default: loader.out beside the
// container), which has the link map's symbols. Throws std::runtime_error,
// naming the file, when the container is not a little-endian 32-bit MIPS
// executable with exactly one loadable segment.
boot_image load_image(const std::string& container, const std::string& linked = {});

struct uart_access {
	bool store;                    // else a load
	uint32_t address;              // physical
	uint32_t value;                // stored, or answered
	uint32_t pc;
	uint32_t width = 4;            // bytes: 1 (lb, sb), 2 or 4
};

struct cache_op {
	uint32_t op;                   // bits 20:16 of the instruction
	uint32_t address;              // base register + offset
	uint32_t pc;
	size_t console_bytes = 0;      // transmitted before it, dropped ones included
};

// The other steps of processor set-up, found and hooked like the CACHE
// instructions: every coprocessor 0 write, ehb and sync the image executes.
enum class event_kind { cp0_write, ehb, sync };

struct stub_event {
	event_kind kind;
	uint32_t pc;
	uint32_t reg = 0, select = 0;  // of a cp0_write: rd and sel
	uint32_t value = 0;            // of a cp0_write: rt, read before it ran
	size_t cache_ops = 0;          // CACHE operations executed before it, dropped ones included
};

struct cpu_state {
	uint32_t gpr[32] = {};
	uint32_t pc = 0, hi = 0, lo = 0, status = 0;
};

struct handoff_record {
	bool reached = false;
	cpu_state cpu;
	bool transmitter_empty = false;
	uint64_t instructions = 0;     // executed before the kernel's first instruction
	size_t console_bytes = 0;      // transmitted by then, dropped ones included
	size_t cache_ops = 0;          // recorded by then
};

// The stub's jump into the main sequence: registers, and the words from
// variables_start up to and including the first word of the stack.
struct main_entry_record {
	bool reached = false;
	cpu_state cpu;
	std::vector<uint32_t> variables;  // empty when the linked loader was not read
};

enum class stop_reason { idle, handoff, budget, fault };

struct boot_options {
	boot_image image;
	std::optional<uint32_t> load_at;   // else image.load_address; the entry moves with it
	uint32_t args[4] = {0xA0A0A0A0, 0xA1A1A1A1, 0xA2A2A2A2, 0xA3A3A3A3};
	uint32_t gp = 0x6A6A0060, k0 = 0x6B6B0026, k1 = 0x6B6B0027;
	uint32_t status = 0x00400004;      // BEV and ERL, as after a reset
	uint32_t memory_size = BUILD_MEMORY_SIZE;  // RAM from physical 0
	uint32_t uart_physical = BUILD_UART_PHYSICAL;  // the UART's register block
	bool scramble_memory = false;      // RAM starts as fill_word() rather than zero
	int cpu_model = -1;                // a UC_CPU_MIPS32_* value; -1 is the 74Kf
	std::vector<uint32_t> line_status_script;  // answers to the first line status loads
	uint32_t line_status_default = UART_LSR_IDLE;
	// The firmware's last byte is still in the transmitter: transmitter_empty
	// starts false, until a line status answer has TEMT (script the busy ones).
	bool transmitter_busy = false;
	bool stop_at_handoff = false;
	uint64_t instruction_budget = 4'000'000'000;
	bool count_each_instruction = false;  // also count by a hook on every instruction (slow)
	// Address ranges [first, second) whose executed instructions are also
	// counted apart, by the block that starts in them.
	std::vector<std::pair<uint32_t, uint32_t>> count_in;
	// Caps of the records; what comes beyond one is counted, not kept. The
	// cache ops' cap holds both operations on every line of RAM: whatever a
	// right boot of this board does.
	size_t uart_limit = 4u << 20;
	size_t cache_op_limit = 2 * (BUILD_MEMORY_SIZE / CACHE_LINE_SIZE);
	size_t stub_event_limit = 1u << 16;
	size_t console_limit = 1u << 20;  // bytes
};

struct boot_result {
	stop_reason stop = stop_reason::fault;
	// Of a fault: the access's instruction, or the address fetched; of a CPU
	// exception, which the core reports without a PC, the start of the last
	// block that ran (the fault says so).
	uint32_t stop_pc = 0;
	std::string fault;             // what Unicorn or the CPU reported, and where
	uint64_t instructions = 0;     // executed up to the stop, counted per block
	uint64_t instructions_each = 0;  // counted per instruction, when asked for
	std::vector<uint64_t> counted_in;  // one count for each of count_in
	std::string console;           // bits 7:0 of every transmit store, in order, up to console_limit
	size_t console_dropped = 0;    // bytes beyond it
	std::vector<uart_access> uart; // every access to the UART's page, in order, up to uart_limit
	size_t uart_dropped = 0;       // accesses beyond it
	uart_access last_uart{};       // the last access, kept or dropped
	uint64_t last_uart_instructions = 0;  // instructions counted when it was made
	size_t stores_into_busy_transmitter = 0;
	bool transmitter_empty = true;
	std::vector<cache_op> cache_ops;  // in order, up to cache_op_limit
	size_t cache_ops_dropped = 0;
	std::vector<stub_event> stub_events;  // in order, up to stub_event_limit
	size_t stub_events_dropped = 0;
	main_entry_record main_entry;
	handoff_record handoff;
	cpu_state cpu;                 // at the stop
	bytes memory;                  // RAM from physical 0, at the stop

	// Throw std::out_of_range outside RAM.
	const uint8_t* at(uint32_t address, uint32_t length) const;
	uint32_t word(uint32_t address) const;
};

// The initial RAM word at a physical address when scramble_memory is set.
constexpr uint32_t fill_word(uint32_t physical_address)
{
	return physical_address * 0x9E3779B1u ^ 0x5A5AA5A5u;
}

// Throws std::runtime_error when the image does not fit, the UART's
// registers do not lie in one page above RAM, or Unicorn refuses the set-up; a failure while running is reported in the result.
boot_result boot(const boot_options& options);

const char* stop_name(stop_reason reason);

// Where the run stopped and what it was doing there: "polling the UART line
// status at PC" when its last instructions were line status loads, else
// "at PC"; either with the nearest symbol of the linked loader below it.
std::string describe_stop(const boot_result& result, const boot_options& options);

} // namespace quenmar::emulator

#endif
