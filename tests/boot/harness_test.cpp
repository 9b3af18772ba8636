// The emulator harness itself, on small hand-assembled MIPS snippets: what
// the end-to-end tests rely on it to see.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/boot/emulator.h"

using namespace quenmar;
using namespace quenmar::emu;

namespace {

// MIPS32 encodings, register numbers as in the O32 names below.
enum : uint32_t { ZERO = 0, T0 = 8, T1 = 9, T2 = 10, T9 = 25, SP = 29, A0 = 4 };
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm)
{
	return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, int32_t(imm)); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, int32_t(imm)); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0C, rs, rt, int32_t(imm)); }
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x23, base, rt, offset); }
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x2B, base, rt, offset); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return i_type(0x04, rs, rt, words); }
uint32_t cache(uint32_t op, int32_t offset, uint32_t base) { return i_type(0x2F, base, op, offset); }
uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
constexpr uint32_t NOP = 0;

// The snippets' own load address, apart from any build's.
constexpr uint32_t BASE = 0x80010000;

boot_options snippet(const std::vector<uint32_t>& words, uint32_t main_entry = 0, uint32_t kernel = 0)
{
	boot_options options;
	options.image.segment.resize(words.size() * 4);
	std::memcpy(options.image.segment.data(), words.data(), words.size() * 4);
	options.image.load_address = options.image.entry = options.image.link_address = BASE;
	options.image.code_size = uint32_t(options.image.segment.size());
	options.image.main_entry = main_entry ? main_entry : 0x9FFFFFF0;
	options.image.kernel_address = kernel ? kernel : 0x9FFFFFF0;
	options.memory_size = 1u << 20;
	options.count_each_instruction = true;
	return options;
}

// sw t1 through KSEG1, lw it back through KSEG0, then idle.
const std::vector<uint32_t> alias_program = {
	lui(T0, 0xA000), lui(T1, 0x1234), ori(T1, T1, 0x5678), sw(T1, 0x2000, T0),
	lui(T0, 0x8000), lw(T2, 0x2000, T0), NOP, BRANCH_TO_SELF, NOP,
};

} // namespace

TEST(Harness, OneRamServesKseg0AndKseg1AndCountsAgreeAtTheIdleLoop)
{
	const boot_result r = boot(snippet(alias_program));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.stop_pc, BASE + 7 * 4);
	EXPECT_EQ(r.cpu.gpr[T2], 0x12345678u);
	EXPECT_EQ(r.word(0x80002000), 0x12345678u);
	EXPECT_EQ(r.word(0xA0002000), 0x12345678u);
	// The idle loop shares its first pass with the straight code before it:
	// seven instructions, then the branch and its delay slot once.
	EXPECT_EQ(r.instructions, 9u);
	EXPECT_EQ(r.instructions_each, 9u);
}

TEST(Harness, BlockCountAgreesWithPerInstructionCountOverLoops)
{
	// t0 = 100; do t0 -= 1 while t0 != 0 (delay slot: nop); idle.
	const boot_result r = boot(snippet({addiu(T0, ZERO, 100), addiu(T0, T0, -1), beq(T0, ZERO, 3), NOP,
	                                    beq(ZERO, ZERO, -4), NOP, BRANCH_TO_SELF, NOP}));
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.stop_pc, BASE + 6 * 4);
	EXPECT_EQ(r.instructions_each, 1u + 100 * 3 + 99 * 2);
	EXPECT_EQ(r.instructions, r.instructions_each);
}

TEST(Harness, UartAnswersTheScriptRecordsEveryAccessAndTracksTheTransmitter)
{
	// t0 = UART; wait for bit 6; store 'A'; wait again; store 'B' at once; idle.
	const uint32_t uart = KSEG1_BASE + UART_TRANSMIT;
	std::vector<uint32_t> code = {
		lui(T0, uart >> 16), ori(T0, T0, uart & 0xFFFF),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,  // 2..5
		addiu(T2, ZERO, 'A'), sw(T2, 0, T0),
		lw(T1, UART_LINE_STATUS_OFFSET, T0), andi(T1, T1, UART_LSR_TX_EMPTY), beq(T1, ZERO, -3), NOP,  // 8..11
		addiu(T2, ZERO, 'B'), sw(T2, 0, T0), BRANCH_TO_SELF, NOP,
	};
	boot_options options = snippet(code);
	options.line_status_script = {0x20, 0x40, 0x00, 0xBF, 0x60};
	options.line_status_default = 0x20;
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.console, "AB");
	ASSERT_EQ(r.uart.size(), 7u);
	const uint32_t loads[] = {0x20, 0x40};
	for (int i = 0; i < 2; i++) {
		EXPECT_FALSE(r.uart[i].store);
		EXPECT_EQ(r.uart[i].address, UART_LINE_STATUS);
		EXPECT_EQ(r.uart[i].value, loads[i]);
		EXPECT_EQ(r.uart[i].pc, BASE + 8);
	}
	EXPECT_TRUE(r.uart[2].store);
	EXPECT_EQ(r.uart[2].address, UART_TRANSMIT);
	EXPECT_EQ(r.uart[2].value, uint32_t('A'));
	EXPECT_EQ(r.uart[2].pc, BASE + 7 * 4);
	EXPECT_EQ(r.uart[5].value, 0x60u);  // the third load of the second wait
	EXPECT_EQ(r.uart[6].value, uint32_t('B'));
	// 'A' went into an empty transmitter, 'B' into a busy one, which stays busy.
	EXPECT_EQ(r.stores_into_busy_transmitter, 0u);
	EXPECT_FALSE(r.transmitter_empty);
}

TEST(Harness, StoreWithoutWaitingCountsAsBusyOnceTheTransmitterIsFull)
{
	const uint32_t uart = KSEG1_BASE + UART_TRANSMIT;
	const boot_result r = boot(snippet({lui(T0, uart >> 16), ori(T0, T0, uart & 0xFFFF), addiu(T2, ZERO, 'x'),
	                                    sw(T2, 0, T0), sw(T2, 0, T0), BRANCH_TO_SELF, NOP}));
	EXPECT_EQ(r.console, "xx");
	EXPECT_EQ(r.stores_into_busy_transmitter, 1u);
}

TEST(Harness, RecordsCacheOperationsWhereLoadedAndWhereLinked)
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
	code.insert(code.end(), {ori(T0, T0, 0x20), jr(T2), NOP});
	ASSERT_EQ(code.size() * 4, tail);
	code.insert(code.end(), {cache(CACHE_HIT_WRITEBACK_INV_D, -4, T0), cache(CACHE_HIT_INVALIDATE_I, 32, T0),
	                         BRANCH_TO_SELF, NOP});
	boot_options options = snippet(code);
	options.image.link_address = link;
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::idle) << r.fault;
	EXPECT_EQ(r.stop_pc, link + tail + 8);
	ASSERT_EQ(r.cache_ops.size(), 3u);
	EXPECT_EQ(r.cache_ops[0].op, CACHE_HIT_WRITEBACK_INV_D);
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
	return {
		lui(T0, BASE >> 16), ori(T0, T0, (BASE & 0xFFFF) + 32), jr(T0), NOP, NOP, NOP, NOP, NOP,
		lui(T1, BRANCH_TO_SELF >> 16), ori(T1, T1, BRANCH_TO_SELF & 0xFFFF), lui(T0, BASE >> 16),
		ori(T0, T0, BASE & 0xFFFF), sw(T1, 0, T0), sw(ZERO, 4, T0), addiu(SP, ZERO, 0x1230), jr(T0), NOP,
	};
}

TEST(Harness, HandoffIsTheFirstArrivalAtTheKernelAfterTheMainSequenceStarted)
{
	boot_options options = snippet(handoff_program(), BASE + 32, BASE);
	options.args[0] = 0xA0000001;
	options.stop_at_handoff = true;
	options.count_in = {{BASE, BASE + 32}, {BASE + 32, BASE + 128}};
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::handoff) << r.fault;
	EXPECT_EQ(r.counted_in, (std::vector<uint64_t>{4, 9}));
	EXPECT_EQ(r.stop_pc, BASE);
	ASSERT_TRUE(r.handoff.reached);
	EXPECT_EQ(r.handoff.cpu.pc, BASE);
	EXPECT_EQ(r.handoff.cpu.gpr[SP], 0x1230u);
	EXPECT_EQ(r.handoff.cpu.gpr[A0], 0xA0000001u);
	EXPECT_EQ(r.handoff.cpu.status, 0x00400004u);
	EXPECT_EQ(r.handoff.instructions, 4u + 9u);
	EXPECT_EQ(r.instructions, 4u + 9u);
	EXPECT_TRUE(r.handoff.transmitter_empty);

	// Run on: the rewritten first instruction is the idle loop.
	options.stop_at_handoff = false;
	const boot_result on = boot(options);
	EXPECT_EQ(on.stop, stop_reason::idle) << on.fault;
	EXPECT_EQ(on.stop_pc, BASE);
	EXPECT_EQ(on.handoff.instructions, 13u);
	EXPECT_EQ(on.instructions_each, 15u);  // the kernel's idle loop, once
	EXPECT_EQ(on.instructions, 15u);
}

TEST(Harness, StopsAtTheBudgetAndOnFaults)
{
	boot_options spin = snippet({addiu(T0, T0, 1), beq(ZERO, ZERO, -2), NOP});
	spin.instruction_budget = 1000;
	const boot_result budget = boot(spin);
	EXPECT_EQ(budget.stop, stop_reason::budget);
	EXPECT_LE(budget.instructions, 1000u);
	EXPECT_GT(budget.instructions, 990u);

	// Beyond the 1 MiB of RAM.
	const boot_result fault = boot(snippet({lui(T0, 0x80F0), jr(T0), NOP}));
	EXPECT_EQ(fault.stop, stop_reason::fault);
	EXPECT_FALSE(fault.fault.empty());
}
