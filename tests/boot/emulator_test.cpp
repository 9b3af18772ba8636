// The emulator itself, on small hand-assembled MIPS snippets: what
// the end-to-end tests rely on it to see.
#include <gtest/gtest.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tools/emulator/emulator.h"

using namespace quenmar;
using namespace quenmar::emulator;

namespace {

// Ten characters and the terminator fit the 16-byte buffer. The fixed eight digits must match the
// addresses in the emulator's own messages, since the tests below compare whole strings built from
// this.
std::string hex_text(uint32_t value)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%08x", value);
	return text;
}

// MIPS32 encodings, register numbers as in the O32 names below.
enum : uint32_t { ZERO = 0, T0 = 8, T1 = 9, T2 = 10, T9 = 25, SP = 29, A0 = 4 };
// Packs opcode, rs, rt and a 16-bit immediate from the top bit down. The mask matters for negative
// immediates, whose sign bits would otherwise overwrite the register and opcode fields: addiu(T0,
// T0, -1) gives 0x2508FFFF.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm)
{
	return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
// Sets the upper half of rt and clears the lower, so a lui and ori pair builds any 32-bit
// constant. ori zero-extends its immediate, so the upper half needs no carry correction, as it
// would with addiu.
uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, int32_t(imm)); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, int32_t(imm)); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0C, rs, rt, int32_t(imm)); }
uint32_t xori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0E, rs, rt, int32_t(imm)); }
uint32_t lb(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x20, base, rt, offset); }
uint32_t lh(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x21, base, rt, offset); }
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x23, base, rt, offset); }
uint32_t sb(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x28, base, rt, offset); }
uint32_t sh(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x29, base, rt, offset); }
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x2B, base, rt, offset); }
// The offset counts words from the delay slot, not from the branch: a beq at word 4 with -3 goes
// to word 4 + 1 - 3 = 2. The instruction after the branch runs whether or not it is taken, so the
// snippets place a NOP there.
uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return i_type(0x04, rs, rt, words); }
// The operation number sits in the field that other I-type instructions use for rt, hence the
// argument order here.
uint32_t cache(uint32_t op, int32_t offset, uint32_t base) { return i_type(0x2F, base, op, offset); }
uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x25; }
// The select goes in the lowest bits, so mtc0(T1, CP0_WATCHLO, 1) writes register 18.1 rather than
// 18.0. The default of 0 suits every other register the snippets write.
uint32_t mtc0(uint32_t rt, uint32_t rd, uint32_t sel = 0) { return 0x40800000 | rt << 16 | rd << 11 | sel; }
uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000 | rt << 16 | rd << 11; }
constexpr uint32_t NOP = 0, EHB = 0xC0, SYNC = 0x0F, BREAK = 0x0D;

// The snippets' own code address and UART, apart from any board's: the
// emulator must take them from the options, not from the build.
constexpr uint32_t BASE = 0x80030000;
constexpr uint32_t UART = 0xBF000900;
// Recorded UART accesses carry physical addresses, while the snippets reach the device through
// KSEG1. Comparisons with the records therefore need these constants and not UART plus an offset.
constexpr uint32_t TRANSMIT = physical(UART) + UART_TRANSMIT_OFFSET;
// Line status: the holding register free while the last byte still leaves.
constexpr uint32_t SENDING = UART_LSR_IDLE & ~UART_LSR_TX_EMPTY;
constexpr uint32_t LINE_STATUS = physical(UART) + UART_LINE_STATUS_OFFSET;

// Wraps instruction words as an image that is loaded, entered and linked at BASE, so nothing has
// to be relocated before it runs. Zero for loader_run or kernel means that the snippet has no such
// point.
boot_options snippet(const std::vector<uint32_t>& words, uint32_t loader_run = 0, uint32_t kernel = 0)
{
	boot_options options;
	options.image.segment.resize(words.size() * 4);
	// Copies the words in the host's byte order, which must be little-endian to match the emulated
	// core.
	std::memcpy(options.image.segment.data(), words.data(), words.size() * 4);
	options.image.load_address = options.image.entry = options.image.link_address = BASE;
	options.image.bytes_before_payload = uint32_t(options.image.segment.size());
	options.image.loader_run_address = loader_run ? loader_run : 0x9FFFFFF0;
	options.image.kernel_address = kernel ? kernel : 0x9FFFFFF0;
	options.memory_size = 1u << 20;
	options.uart_physical = physical(UART);
	// Fills instructions_each beside the ordinary instruction count, so that tests can check one
	// against the other.
	options.count_each_instruction = true;
	return options;
}

// sw t1 through KSEG1, lw it back through KSEG0, then idle.
const std::vector<uint32_t> alias_program = {
	lui(T0, 0xA000), lui(T1, 0x1234), ori(T1, T1, 0x5678), sw(T1, 0x2000, T0),
	lui(T0, 0x8000), lw(T2, 0x2000, T0), NOP, BRANCH_TO_SELF, NOP,
};

} // namespace

TEST(emulator, one_ram_serves_kseg0_and_kseg1_and_counts_agree_at_the_idle_loop)
{
	const boot_result r = boot(snippet(alias_program));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	// Word 7 is the branch to itself; the stop is reported at that branch, not at its delay slot.
	EXPECT_EQ(r.stop_pc, BASE + 7 * 4);
	EXPECT_EQ(r.cpu.gpr[T2], 0x12345678u);
	EXPECT_EQ(r.word(0x80002000), 0x12345678u);
	// Reading the result through the KSEG1 alias must give the same word, because both segments
	// name physical address 0x2000.
	EXPECT_EQ(r.word(0xA0002000), 0x12345678u);
	// The idle loop shares its first pass with the straight code before it:
	// seven instructions, then the branch and its delay slot once.
	EXPECT_EQ(r.instructions, 9u);
	EXPECT_EQ(r.instructions_each, 9u);
}

// The first beq leaves the loop for word 6 once t0 is zero; the second always returns to word 1.
// The loop has two exits from straight code, so a count kept per block has to add up partial
// passes correctly.
TEST(emulator, block_count_agrees_with_per_instruction_count_over_loops)
{
	// t0 = 100; do t0 -= 1 while t0 != 0 (delay slot: nop); idle.
	const boot_result r = boot(snippet({addiu(T0, ZERO, 100), addiu(T0, T0, -1), beq(T0, ZERO, 3), NOP,
	                                    beq(ZERO, ZERO, -4), NOP, BRANCH_TO_SELF, NOP}));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.stop_pc, BASE + 6 * 4);
	// Word 0 runs once, words 1 to 3 run 100 times, and words 4 and 5 run 99 times because the
	// last pass leaves early: 1 + 300 + 198 = 499. The idle loop adds nothing to this sum.
	EXPECT_EQ(r.instructions_each, 1u + 100 * 3 + 99 * 2);
	EXPECT_EQ(r.instructions, r.instructions_each);
}

TEST(emulator, uart_answers_the_script_records_every_access_and_tracks_the_transmitter)
{
	// t0 = UART; wait for bit 6; store 'A'; wait again; store 'B' at once; idle.
	const uint32_t uart = UART;
	std::vector<uint32_t> code = {
		lui(T0, uart >> 16), ori(T0, T0, uart & 0xFFFF),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,  // 2..5
		addiu(T2, ZERO, 'A'), sw(T2, 0, T0),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,  // 8..11
		addiu(T2, ZERO, 'B'), sw(T2, 0, T0), BRANCH_TO_SELF, NOP,
	};
	// Each wait takes values from the script until bit 6 is set. The first takes 0x20 and 0x40,
	// the second 0x00, 0xBF and 0x60. With the two stores that makes the seven accesses expected
	// below, in program order.
	boot_options options = snippet(code);
	// Only TEMT counts: alone, with nothing, with every other bit, with THRE.
	options.line_status_script = {SENDING, UART_LSR_TX_EMPTY, 0x00, 0xFF & ~UART_LSR_TX_EMPTY, UART_LSR_IDLE};
	options.line_status_default = SENDING;
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.console, "AB");
	ASSERT_EQ(r.uart.size(), 7u);
	// The two loads of the first wait, both issued by the lw at word 2, which is why the same pc
	// is expected twice.
	const uint32_t loads[] = {SENDING, UART_LSR_TX_EMPTY};
	for (int i = 0; i < 2; i++) {
		EXPECT_FALSE(r.uart[i].store);
		EXPECT_EQ(r.uart[i].address, LINE_STATUS);
		EXPECT_EQ(r.uart[i].value, loads[i]);
		EXPECT_EQ(r.uart[i].pc, BASE + 8);
	}
	EXPECT_TRUE(r.uart[2].store);
	EXPECT_EQ(r.uart[2].address, TRANSMIT);
	EXPECT_EQ(r.uart[2].value, uint32_t('A'));
	EXPECT_EQ(r.uart[2].pc, BASE + 7 * 4);
	EXPECT_EQ(r.uart[5].value, uint32_t(UART_LSR_IDLE));  // the third load of the second wait
	EXPECT_EQ(r.uart[6].value, uint32_t('B'));
	// 'A' went into an empty transmitter, 'B' into a busy one, which stays busy.
	EXPECT_EQ(r.stores_into_busy_transmitter, 0u);
	EXPECT_FALSE(r.transmitter_empty);
}

// The first store finds the transmitter idle. No status load reports it empty before the second
// store, so only that one counts as busy. Both bytes still reach the console text: a store made
// too early is counted, not discarded.
TEST(emulator, store_without_waiting_counts_as_busy_once_the_transmitter_is_full)
{
	const uint32_t uart = UART;
	const boot_result r = boot(snippet({lui(T0, uart >> 16), ori(T0, T0, uart & 0xFFFF), addiu(T2, ZERO, 'x'),
	                                    sw(T2, 0, T0), sw(T2, 0, T0), BRANCH_TO_SELF, NOP}));
	EXPECT_EQ(r.console, "xx");
	EXPECT_EQ(r.stores_into_busy_transmitter, 1u);
}

TEST(emulator, records_cache_operations_where_loaded_and_where_linked)
{
	// Issues one cache op where loaded, copies its tail (two cache ops and
	// the idle loop) to the link address and runs it there.
	const uint32_t link = 0x80080000, tail = 17 * 4;
	std::vector<uint32_t> code = {
		lui(T0, 0x8040), cache(CACHE_HIT_WRITEBACK_INV_D, 0, T0),
		lui(T1, BASE >> 16), ori(T1, T1, (BASE & 0xFFFF) + tail),
		lui(T2, link >> 16), ori(T2, T2, tail),
	};
	for (int32_t i = 0; i < 16; i += 4) {
		code.push_back(lw(T9, i, T1));
		code.push_back(sw(T9, i, T2));
	}
	// Moves t0 to 0x80400020, so the tail's offsets of -4 and 32 give 0x8040001C and 0x80400040.
	// This checks that a negative offset is sign-extended and that the record keeps the exact
	// address, not the start of its line.
	code.insert(code.end(), {ori(T0, T0, 0x20), jr(T2), NOP});
	ASSERT_EQ(code.size() * 4, tail);
	code.insert(code.end(), {cache(CACHE_HIT_WRITEBACK_INV_D, -4, T0), cache(CACHE_HIT_INVALIDATE_I, 32, T0),
	                         BRANCH_TO_SELF, NOP});
	boot_options options = snippet(code);
	// Only the link address moves; load address and entry stay at BASE. The snippet does the
	// copying itself, and the recorded pc values show which of the two copies issued each
	// operation.
	options.image.link_address = link;
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.stop_pc, link + tail + 8);
	ASSERT_EQ(r.cache_ops.size(), 3u);
	EXPECT_EQ(r.cache_ops[0].op, CACHE_HIT_WRITEBACK_INV_D);
	// This address is 4 MiB into KSEG0, beyond the snippet's 1 MiB of RAM. The run is still
	// expected to reach its idle loop, so a cache operation is recorded without needing memory
	// behind its address.
	EXPECT_EQ(r.cache_ops[0].address, 0x80400000u);
	EXPECT_EQ(r.cache_ops[0].pc, BASE + 4);
	EXPECT_EQ(r.cache_ops[1].op, CACHE_HIT_WRITEBACK_INV_D);
	EXPECT_EQ(r.cache_ops[1].address, 0x8040001Cu);
	EXPECT_EQ(r.cache_ops[1].pc, link + tail);
	EXPECT_EQ(r.cache_ops[2].op, CACHE_HIT_INVALIDATE_I);
	EXPECT_EQ(r.cache_ops[2].address, 0x80400040u);
	EXPECT_EQ(r.cache_ops[2].pc, link + tail + 4);
}

// The stub enters at BASE, jumps to "main" at BASE + 32, which writes a new
// first instruction (an idle loop) at BASE and jumps there: the hand-off is
// that second arrival, and the rewritten code is what runs.
std::vector<uint32_t> handoff_program()
{
	// The first three words and the delay slot run, then four NOPs pad the stub to 32 bytes so
	// that main starts at BASE + 32. Main also stores zero at BASE + 4, giving the new branch a
	// NOP as its delay slot in place of the old ori.
	return {
		lui(T0, BASE >> 16), ori(T0, T0, (BASE & 0xFFFF) + 32), jr(T0), NOP, NOP, NOP, NOP, NOP,
		lui(T1, BRANCH_TO_SELF >> 16), ori(T1, T1, BRANCH_TO_SELF & 0xFFFF), lui(T0, BASE >> 16),
		ori(T0, T0, BASE & 0xFFFF), sw(T1, 0, T0), sw(ZERO, 4, T0), addiu(SP, ZERO, 0x1230), jr(T0), NOP,
	};
}

TEST(emulator, handoff_is_the_first_arrival_at_the_kernel_after_the_main_sequence_started)
{
	// The kernel address equals the entry address, so the run starts on it. That first arrival
	// must not count as the hand-off; only one after BASE + 32 has been reached does.
	boot_options options = snippet(handoff_program(), BASE + 32, BASE);
	options.args[0] = 0xA0000001;
	options.stop_at_handoff = true;
	// The ranges meet at BASE + 32, and that instruction belongs to the second one only. The stub
	// runs four instructions, leaving out its padding, and main runs nine, the jump's delay slot
	// included.
	options.count_in = {{BASE, BASE + 32}, {BASE + 32, BASE + 128}};
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::handoff) << r.fault;
	EXPECT_EQ(r.counted_in, (std::vector<uint64_t>{4, 9}));
	EXPECT_EQ(r.stop_pc, BASE);
	ASSERT_TRUE(r.handoff.reached);
	EXPECT_EQ(r.handoff.cpu.pc, BASE);
	EXPECT_EQ(r.handoff.cpu.gpr[SP], 0x1230u);
	EXPECT_EQ(r.handoff.cpu.gpr[A0], 0xA0000001u);
	// The program never writes Status, so the kernel sees the value the core started with, ERL
	// still set.
	EXPECT_EQ(r.handoff.cpu.status, 0x00400004u);
	EXPECT_EQ(r.handoff.instructions, 4u + 9u);
	EXPECT_EQ(r.instructions, 4u + 9u);
	EXPECT_TRUE(r.handoff.transmitter_empty);

	// Run on: the rewritten first instruction is the idle loop.
	options.stop_at_handoff = false;
	// The hand-off record must be the same when the run goes on: 13 instructions there, then two
	// more for the idle branch and its delay slot.
	const boot_result on = boot(options);
	EXPECT_EQ(on.stop, stop_reason::idle) << on.fault;
	EXPECT_EQ(on.stop_pc, BASE);
	EXPECT_EQ(on.handoff.instructions, 13u);
	EXPECT_EQ(on.instructions_each, 15u);  // the kernel's idle loop, once
	EXPECT_EQ(on.instructions, 15u);
}

TEST(emulator, stops_at_the_budget_and_on_faults)
{
	// A loop of three instructions that never becomes a branch to itself, so only the budget can
	// end it. The run may stop a few instructions short of 1000 but must not exceed it.
	boot_options spin = snippet({addiu(T0, T0, 1), beq(ZERO, ZERO, -2), NOP});
	spin.instruction_budget = 1000;
	const boot_result budget = boot(spin);
	EXPECT_EQ(budget.stop, stop_reason::budget);
	EXPECT_LE(budget.instructions, 1000u);
	EXPECT_GT(budget.instructions, 990u);
	EXPECT_EQ(describe_stop(budget, spin), "at " + hex_text(budget.stop_pc));
	// The neighbours lie one word before the loop and directly behind it, so a lookup that is off
	// by one word picks the wrong name. The nearest symbol at or below the pc must win.
	spin.image.symbols = {{"before", BASE - 4}, {"spin", BASE}, {"after", BASE + 12}};
	char spin_offset[16];
	std::snprintf(spin_offset, sizeof spin_offset, "+0x%x", budget.stop_pc - BASE);
	// Boots a second time and uses the first run's stop address, so it also relies on equal
	// options giving an identical run.
	EXPECT_EQ(describe_stop(boot(spin), spin), "at " + hex_text(budget.stop_pc) + " (spin" + spin_offset + ")");
}

// Prints the pc as an offset from BASE, so the expected strings can be read against the offsets
// noted beside the code. An event that is neither a coprocessor 0 write nor an ehb is printed as
// sync.
std::string text(const stub_event& e)
{
	char out[64];
	if (e.kind == event_kind::cp0_write)
		std::snprintf(out, sizeof out, "+%u mtc0 %u.%u = 0x%x after %zu", e.pc - BASE, e.reg, e.select, e.value,
		              e.cache_ops);
	else
		std::snprintf(out, sizeof out, "+%u %s after %zu", e.pc - BASE, e.kind == event_kind::ehb ? "ehb" : "sync",
		              e.cache_ops);
	return out;
}

TEST(emulator, records_coprocessor0_writes_and_barriers_in_order_with_the_value_written)
{
	// The stub's processor set-up, two cache ops, sync and a write with a select.
	const std::vector<uint32_t> code = {
		mtc0(ZERO, CP0_WATCHLO), mtc0(ZERO, CP0_WATCHHI), mtc0(ZERO, CP0_CAUSE),          // +0
		mfc0(T0, CP0_STATUS), lui(T1, 0x1000), ori(T1, T1, 0x1F), or_(T0, T0, T1),         // +12
		xori(T0, T0, 0x1F), mtc0(T0, CP0_STATUS), EHB,                                    // +28
		mtc0(ZERO, CP0_COUNT), mtc0(ZERO, CP0_COMPARE), EHB,                              // +40
		lui(T2, 0x8040), cache(CACHE_HIT_WRITEBACK_INV_D, 0, T2), cache(CACHE_HIT_INVALIDATE_I, 0, T2),  // +52
		SYNC, addiu(T1, ZERO, 0x77), mtc0(T1, CP0_WATCHLO, 1), BRANCH_TO_SELF, NOP,        // +64
	};
	// Status starts as 0x00400004. The or makes it 0x1040001F, and the xori then clears the five
	// low bits that were just set, giving 0x10400000. An andi could not do this, because its
	// zero-extended mask would also clear the upper half.
	const boot_result r = boot(snippet(code));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	std::vector<std::string> events;
	for (const auto& e : r.stub_events)
		events.push_back(text(e));
	// The mfc0 at +12 leaves no event, since only writes and barriers are recorded. The number
	// after each event counts the cache operations before it, which places the sync behind both of
	// them.
	EXPECT_EQ(events, (std::vector<std::string>{
		"+0 mtc0 18.0 = 0x0 after 0", "+4 mtc0 19.0 = 0x0 after 0", "+8 mtc0 13.0 = 0x0 after 0",
		"+32 mtc0 12.0 = 0x10400000 after 0", "+36 ehb after 0",
		"+40 mtc0 9.0 = 0x0 after 0", "+44 mtc0 11.0 = 0x0 after 0", "+48 ehb after 0",
		"+64 sync after 2", "+72 mtc0 18.1 = 0x77 after 2",
	}));
	EXPECT_EQ(r.stub_events_dropped, 0u);
	EXPECT_EQ(r.cpu.status, 0x10400000u);
}

TEST(emulator, records_the_width_of_every_uart_access)
{
	struct expected { bool store; uint32_t address, width; };
	const std::vector<uint32_t> code = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF), addiu(T2, ZERO, 'x'),
		sb(T2, 0, T0), sh(T2, 0, T0), sw(T2, 0, T0),
		lb(T1, UART_LINE_STATUS_OFFSET, T0), lh(T1, UART_LINE_STATUS_OFFSET, T0), lw(T1, UART_LINE_STATUS_OFFSET, T0),
		BRANCH_TO_SELF, NOP,
	};
	// One row per access in program order, starting at word 3, so row i is expected at BASE + (3 +
	// i) * 4.
	const expected table[] = {
		{true, TRANSMIT, 1}, {true, TRANSMIT, 2}, {true, TRANSMIT, 4},
		{false, LINE_STATUS, 1}, {false, LINE_STATUS, 2}, {false, LINE_STATUS, 4},
	};
	const boot_result r = boot(snippet(code));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	ASSERT_EQ(r.uart.size(), std::size(table));
	for (size_t i = 0; i < std::size(table); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(r.uart[i].store, table[i].store);
		EXPECT_EQ(r.uart[i].address, table[i].address);
		EXPECT_EQ(r.uart[i].width, table[i].width);
		EXPECT_EQ(r.uart[i].pc, BASE + uint32_t(3 + i) * 4);
	}
	EXPECT_EQ(r.console, "xxx");  // a byte store to the transmit register sends it too
}

TEST(emulator, cache_operations_record_the_console_bytes_sent_before_them)
{
	const std::vector<uint32_t> code = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF), addiu(T2, ZERO, 'a'), lui(T1, 0x8040),
		cache(CACHE_HIT_WRITEBACK_INV_D, 0, T1), sw(T2, 0, T0), cache(CACHE_HIT_INVALIDATE_I, 0, T1),
		sw(T2, 0, T0), sw(T2, 0, T0), cache(CACHE_HIT_WRITEBACK_INV_D, 32, T1), BRANCH_TO_SELF, NOP,
	};
	// A console text cut short still counts every byte sent.
	for (size_t console_limit : {size_t(64), size_t(1)}) {
		SCOPED_TRACE(console_limit);
		boot_options options = snippet(code);
		// With a limit of 1 the text keeps one byte and drops two, yet the cache operations must
		// still report 0, 1 and 3 bytes sent. The position comes from what was sent, not from the
		// length of the stored text.
		options.console_limit = console_limit;
		const boot_result r = boot(options);
		EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
		EXPECT_EQ(r.console.size() + r.console_dropped, 3u);
		ASSERT_EQ(r.cache_ops.size(), 3u);
		const size_t sent[] = {0, 1, 3};
		for (size_t i = 0; i < 3; i++)
			EXPECT_EQ(r.cache_ops[i].console_bytes, sent[i]) << "cache op " << i;
	}
}

TEST(emulator, transmitter_busy_at_start_catches_a_first_store_that_does_not_wait)
{
	const std::vector<uint32_t> wait_first = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,
		addiu(T2, ZERO, 'w'), sw(T2, 0, T0), BRANCH_TO_SELF, NOP,
	};
	const std::vector<uint32_t> store_first = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF), addiu(T2, ZERO, 's'), sw(T2, 0, T0), BRANCH_TO_SELF, NOP,
	};
	// Each row refers to one of the vectors above without copying it, so they must outlive the
	// table.
	struct row { const char* name; const std::vector<uint32_t>& code; bool busy; size_t busy_stores, loads; };
	const row table[] = {
		{"waits, busy", wait_first, true, 0, 3},
		{"stores at once, busy", store_first, true, 1, 0},
		{"stores at once, idle", store_first, false, 0, 0},
	};
	for (const row& t : table) {
		SCOPED_TRACE(t.name);
		boot_options options = snippet(t.code);
		options.transmitter_busy = t.busy;
		// Two loads report a byte still leaving, and the third falls to the default status, which
		// must have bit 6 set for the wait to end. That gives the three loads in the first row.
		options.line_status_script = {SENDING, SENDING};
		const boot_result r = boot(options);
		EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
		EXPECT_EQ(r.stores_into_busy_transmitter, t.busy_stores);
		// Every program makes exactly one store, hence one access more than its loads.
		EXPECT_EQ(r.uart.size(), t.loads + 1);
	}
}

TEST(emulator, records_are_capped_and_count_what_they_drop)
{
	// A wait for a transmitter that never empties; a loop of cache ops and syncs;
	// a loop of transmit stores.
	const std::vector<uint32_t> poll = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,
	};
	const std::vector<uint32_t> barriers = {
		lui(T0, 0x8040), cache(CACHE_HIT_WRITEBACK_INV_D, 0, T0), SYNC, beq(ZERO, ZERO, -3), NOP,
	};
	const std::vector<uint32_t> chatter = {
		lui(T0, UART >> 16), ori(T0, T0, UART & 0xFFFF), addiu(T2, ZERO, 'x'),
		sw(T2, 0, T0), NOP, beq(ZERO, ZERO, -3), NOP,
	};
	constexpr size_t LIMIT = 1000;
	// Each loop takes four instructions a pass, so 400,000 instructions give at most 100,000
	// events of a kind. The set-up of one to three instructions costs less than one pass, which is
	// why the lower bound can be as tight as two events.
	constexpr uint64_t BUDGET = 400'000;
	struct row {
		const char* name;
		const std::vector<uint32_t>& code;
		// cap lowers the single limit under test; the three functions below read the matching
		// record from the result. One loop can then check four unrelated containers.
		std::function<void(boot_options&)> cap;
		std::function<size_t(const boot_result&)> kept, dropped, capacity;
	};
	const row table[] = {
		{"UART accesses", poll, [](boot_options& o) { o.uart_limit = LIMIT; },
		 [](const boot_result& r) { return r.uart.size(); }, [](const boot_result& r) { return r.uart_dropped; },
		 [](const boot_result& r) { return r.uart.capacity(); }},
		{"cache ops", barriers, [](boot_options& o) { o.cache_op_limit = LIMIT; },
		 [](const boot_result& r) { return r.cache_ops.size(); },
		 [](const boot_result& r) { return r.cache_ops_dropped; },
		 [](const boot_result& r) { return r.cache_ops.capacity(); }},
		{"stub events", barriers, [](boot_options& o) { o.stub_event_limit = LIMIT; },
		 [](const boot_result& r) { return r.stub_events.size(); },
		 [](const boot_result& r) { return r.stub_events_dropped; },
		 [](const boot_result& r) { return r.stub_events.capacity(); }},
		{"console bytes", chatter, [](boot_options& o) { o.console_limit = LIMIT; },
		 [](const boot_result& r) { return r.console.size(); }, [](const boot_result& r) { return r.console_dropped; },
		 [](const boot_result& r) { return r.console.capacity(); }},
	};
	for (const row& t : table) {
		SCOPED_TRACE(t.name);
		boot_options options = snippet(t.code);
		options.count_each_instruction = false;
		// Bit 6 stays clear in every status load, so the polling program never leaves its wait.
		options.line_status_default = SENDING;
		options.instruction_budget = BUDGET;
		t.cap(options);
		const boot_result r = boot(options);
		EXPECT_EQ(r.stop, stop_reason::budget);
		EXPECT_EQ(t.kept(r), LIMIT);
		// One access, one byte, or one of each barrier, every four instructions.
		EXPECT_GE(t.dropped(r) + LIMIT, BUDGET / 4 - 2);
		EXPECT_LE(t.dropped(r) + LIMIT, BUDGET / 4);
		// The storage itself must stop growing at the limit, not just the reported size. Twice the
		// limit leaves room for containers that grow by doubling.
		EXPECT_LE(t.capacity(r), 2 * LIMIT);
	}

	// The last access is still known, and says what the run was doing.
	boot_options options = snippet(poll);
	options.line_status_default = SENDING;
	options.instruction_budget = BUDGET;
	options.uart_limit = LIMIT;
	options.image.symbols = {{"wait", BASE + 8}};
	const boot_result r = boot(options);
	// The list was full after 1000 loads, so the last access has to be kept apart from it. The
	// description uses that load's pc, which is the start of the wait, and not the place where the
	// budget ran out.
	EXPECT_EQ(r.last_uart.pc, BASE + 8);
	EXPECT_EQ(describe_stop(r, options), "polling the UART line status at " + hex_text(BASE + 8) + " (wait+0x0)");
}

TEST(emulator, faults_report_where_they_happened)
{
	struct row {
		const char* name;
		std::vector<uint32_t> code;
		uint32_t status;
		uint32_t stop_pc;
		std::string fault;
	};
	const auto jump = [](uint32_t to) { return std::vector<uint32_t>{lui(T0, to >> 16), ori(T0, T0, to & 0xFFFF), jr(T0), NOP}; };
	// Puts the instruction under test at word 3, so a failing load or store is expected at BASE +
	// 12. The idle loop behind it makes a wrongly accepted access end as idle instead of running
	// on.
	const auto access = [](uint32_t at, uint32_t instruction) {
		return std::vector<uint32_t>{lui(T0, at >> 16), ori(T0, T0, at & 0xFFFF), NOP, instruction, NOP, BRANCH_TO_SELF, NOP};
	};
	const uint32_t kernel_mode = 0x10400000;
	// The snippet's block, from BASE to its last instruction.
	const auto block = [](uint32_t last) { return hex_text(BASE) + ".." + hex_text(BASE + last); };
	// Faults on an address the emulator can name give the exact pc. A CPU exception is only known
	// to lie in or after a block, so those rows expect the block's start, BASE, as stop_pc.
	const row table[] = {
		{"fetch beyond RAM", jump(0x80F00000), kernel_mode, 0x80F00000,
		 "at 0x80f00000: fetch from unmapped 0x80f00000, after the block " + block(12)},
		{"fetch in KUSEG, ERL set", jump(0x00400000), 0x00400004, 0x00400000,
		 "at 0x00400000: fetch from unmapped 0x00400000"},
		{"load in KSEG2", access(0xC0000000, lw(T1, 0, T0)), kernel_mode, BASE + 12,
		 "at " + hex_text(BASE + 12) + ": load from unmapped 0xc0000000"},
		{"store in KUSEG", access(0x00400000, sw(T1, 0, T0)), kernel_mode, BASE + 12,
		 "at " + hex_text(BASE + 12) + ": store to unmapped 0x00400000"},
		{"fetch in KSEG2", jump(0xC0000000), kernel_mode, BASE,
		 "in or after the block " + block(12) + ": CPU exception 26 (TLB miss on a load or fetch)"},
		{"break", {NOP, NOP, BREAK, NOP}, kernel_mode, BASE,
		 "in or after the block " + block(8) + ": CPU exception 18 (break)"},
	};
	for (const row& t : table) {
		SCOPED_TRACE(t.name);
		boot_options options = snippet(t.code);
		options.status = t.status;
		const boot_result r = boot(options);
		EXPECT_EQ(r.stop, stop_reason::fault);
		EXPECT_EQ(r.stop_pc, t.stop_pc);
		// Compares only the beginning, so the message may carry further detail after the expected
		// text.
		EXPECT_EQ(r.fault.substr(0, t.fault.size()), t.fault);
	}
}

// A minimal container: the ELF header, program headers, and nothing else.
bytes elf_file(uint8_t elf_class, uint8_t data, uint16_t type, uint16_t machine, uint16_t loads)
{
	// An ELF32 header takes 52 bytes and each program header 32, so two segments give a file of
	// 116 bytes.
	bytes file(52 + 32 * loads);
	// Fields are written little-endian whatever the arguments say. The big-endian and 64-bit cases
	// differ from the good file only in their identification byte, so the refusal has to come from
	// that byte.
	const auto put16 = [&](size_t at, uint16_t v) { file[at] = uint8_t(v); file[at + 1] = uint8_t(v >> 8); };
	const auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
	// The literal is split because E is a hexadecimal digit and would otherwise be read as part of
	// the \x7f escape.
	std::memcpy(file.data(), "\x7f" "ELF", 4);
	file[4] = elf_class, file[5] = data, file[6] = 1;
	put16(16, type), put16(18, machine), put32(20, 1), put32(24, BASE), put32(28, 52);
	put16(40, 52), put16(42, 32), put16(44, loads);
	for (uint16_t i = 0; i < loads; i++) {
		// Each segment is loadable, with four bytes taken from file offset 0. Those are the magic
		// bytes already in the header, so the file needs no contents after its program headers.
		const size_t at = 52 + 32 * i;
		put32(at, 1), put32(at + 4, 0), put32(at + 8, BASE), put32(at + 16, 4), put32(at + 20, 4);
	}
	return file;
}

TEST(emulator, load_image_refuses_what_is_not_a_one_segment_little_endian_mips32_executable)
{
	// In the build tree, so that parallel runs elsewhere do not share it.
	std::filesystem::create_directories("emulator-refusals");
	const std::string path = "emulator-refusals/container.elf", linked = "emulator-refusals/loader.out";
	// A loader.out left in the directory would let the last row get past the missing file, and its
	// expected error would not appear.
	std::filesystem::remove(linked);
	struct row { const char* name; bytes file; std::string error; };
	// Apart from the row of zero bytes, each refused file differs from the good one, elf_file(1,
	// 1, 2, 8, 1), in a single argument. Only the check named in its error can therefore be the
	// one that refuses it.
	const row table[] = {
		{"64-bit", elf_file(2, 1, 2, 8, 1), "not a 32-bit ELF file (class 2)"},
		{"big-endian", elf_file(1, 2, 2, 8, 1), "not a little-endian ELF file (data encoding 2)"},
		{"relocatable", elf_file(1, 1, 1, 8, 1), "not an executable (ELF type 1)"},
		{"for x86", elf_file(1, 1, 2, 3, 1), "not for MIPS (ELF machine 3)"},
		{"no segment", elf_file(1, 1, 2, 8, 0), "0 loadable segments, not exactly one"},
		{"two segments", elf_file(1, 1, 2, 8, 2), "2 loadable segments, not exactly one"},
		{"not ELF", bytes(64, 0), "not an ELF file"},
		// Accepted: it goes on to the linked loader, which is missing.
		{"good", elf_file(1, 1, 2, 8, 1), ""},
	};
	for (const row& t : table) {
		SCOPED_TRACE(t.name);
		tool::write_file(path, t.file);
		try {
			load_image(path);
			ADD_FAILURE() << "accepted";
		} catch (const std::runtime_error& e) {
			// An empty error marks the file that passes every header check, so its failure must
			// name the linked loader instead of the container. strerror supplies the system's own
			// wording for the missing file.
			EXPECT_EQ(e.what(), t.error.empty() ? "cannot read " + linked + ": " + std::strerror(ENOENT)
			                                    : path + ": " + t.error);
		}
	}
}
