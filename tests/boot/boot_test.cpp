// End-to-end boots of the real cross-compiled image on the emulated core:
// the console dialogue and every UART access, the decoded kernel, the
// registers and coprocessor 0 at the hand-off, the stub's processor set-up
// and barriers, the relocation copy and every cache line, and the halts.
// Every address and size comes from this build's settings or the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/emulator/emulator.h"
#include "tests/boot/fixtures.h"
// Last: their macros would rename the emulator's own fields.
#include "board.h"
#include "config.h"

using namespace quenmar;
using namespace quenmar::emulator;
using tool::bytes;

namespace {

enum : int { T9 = 25, GP = 28, SP = 29, K0 = 26, K1 = 27, A0 = 4 };
constexpr uint32_t LINE = CACHE_LINE_SIZE;

const boot_image& default_image()
{
	static const boot_image image = load_image(test::loader_container());
	return image;
}

const bytes& demo_kernel()
{
	static const bytes kernel = tool::read_file(test::demo_kernel_path());
	return kernel;
}

uint32_t symbol(const boot_image& image, const char* name)
{
	const auto it = image.symbols.find(name);
	if (it == image.symbols.end())
		throw std::runtime_error(std::string("linked loader has no ") + name);
	return it->second;
}

// The console line: every line feed followed by a carriage return.
std::string on_line(const std::string& text)
{
	std::string out;
	for (char c : text) {
		out += c;
		if (c == '\n')
			out += '\r';
	}
	return out;
}

const std::string BANNER = on_line("\n\nQuenmar kernel loader for MIPS based SoC\n");
std::string decoded_text()
{
	char start[48];
	std::snprintf(start, sizeof start, "Starting kernel at %08x...\n\n", uint32_t(KERNEL_ADDRESS));
	return on_line(std::string("Decompressing kernel... done!\n") + start);
}

const std::string DECODED = decoded_text();
const std::string REJECTED = on_line("Incorrect LZMA stream properties!\n\nSystem halted!\n");
const std::string FAILED = on_line("Decompressing kernel... failed, data error!\n\nSystem halted!\n");

// The banner, then one notice line (its wording is free: no per-cent
// sign, at most 256 characters); returns what follows it.
testing::AssertionResult after_notice(const std::string& console, std::string& rest)
{
	if (console.compare(0, BANNER.size(), BANNER) != 0)
		return testing::AssertionFailure() << "no banner first: \"" << console.substr(0, 60) << "\"";
	const size_t end = console.find("\n\r", BANNER.size());
	if (end == std::string::npos)
		return testing::AssertionFailure() << "no notice line after the banner";
	const std::string notice = console.substr(BANNER.size(), end - BANNER.size());
	if (notice.empty() || notice.size() > 255 || notice.find('%') != std::string::npos ||
	    notice.find('\r') != std::string::npos)
		return testing::AssertionFailure() << "not a notice line: \"" << notice << "\"";
	rest = console.substr(end + 2);
	return testing::AssertionSuccess();
}

std::string demo_line(const uint32_t args[4])
{
	char text[80];
	std::snprintf(text, sizeof text, "Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\r\n", args[0], args[1], args[2],
	              args[3]);
	return text;
}

testing::AssertionResult same_bytes(const uint8_t* actual, const bytes& expected, uint32_t address)
{
	for (size_t i = 0; i < expected.size(); i++)
		if (actual[i] != expected[i]) {
			char where[64];
			std::snprintf(where, sizeof where, "0x%08zx: 0x%02x, not 0x%02x", address + i, actual[i], expected[i]);
			return testing::AssertionFailure() << "first difference of " << expected.size() << " bytes at " << where;
		}
	return testing::AssertionSuccess();
}

// The RAM the firmware left: scrambled, with the segment at load_at.
bytes initial_memory(const boot_image& image, uint32_t load_at, uint32_t from, uint32_t length)
{
	bytes out(length);
	for (uint32_t i = 0; i < length; i++) {
		const uint32_t at = physical(from) + i, load = physical(load_at);
		if (at >= load && at < load + image.segment.size())
			out[i] = image.segment[at - load];
		else
			out[i] = uint8_t(fill_word(at & ~3u) >> (8 * (at & 3)));
	}
	return out;
}

// Hit_Writeback_Inv_D then Hit_Invalidate_I for every line of [from, to),
// each once `console_bytes` have gone out.
void append_lines(std::vector<cache_op>& ops, uint32_t from, uint32_t to, size_t console_bytes)
{
	for (uint32_t line = from; line != to; line += LINE) {
		ops.push_back({CACHE_HIT_WRITEBACK_INV_D, line, 0, console_bytes});
		ops.push_back({CACHE_HIT_INVALIDATE_I, line, 0, console_bytes});
	}
}

// The stub's lines after a copy: the whole relocation region, before any
// byte is printed.
void append_stub_lines(std::vector<cache_op>& ops, const boot_image& image)
{
	append_lines(ops, image.link_address, symbol(image, "variables_start"), 0);
}

// Every line holding a byte of the `size` bytes from KERNEL_ADDRESS, between
// "done!" and the start message.
void append_kernel_lines(std::vector<cache_op>& ops, uint32_t size, const std::string& console)
{
	const size_t before_start_message = console.find("Starting kernel at");
	if (size != 0)
		append_lines(ops, KERNEL_ADDRESS & ~(LINE - 1), ((KERNEL_ADDRESS + size - 1) & ~(LINE - 1)) + LINE,
		             before_start_message);
}

testing::AssertionResult same_ops(const std::vector<cache_op>& actual, const std::vector<cache_op>& expected)
{
	for (size_t i = 0; i < actual.size() && i < expected.size(); i++) {
		const cache_op &a = actual[i], &e = expected[i];
		if (a.op != e.op || a.address != e.address || a.console_bytes != e.console_bytes) {
			char text[160];
			std::snprintf(text, sizeof text,
			              "op %zu: 0x%02x on 0x%08x after %zu console bytes (pc 0x%08x), "
			              "not 0x%02x on 0x%08x after %zu",
			              i, a.op, a.address, a.console_bytes, a.pc, e.op, e.address, e.console_bytes);
			return testing::AssertionFailure() << text;
		}
	}
	if (actual.size() != expected.size())
		return testing::AssertionFailure() << actual.size() << " cache ops, not " << expected.size();
	return testing::AssertionSuccess();
}

// CU0 set; IE, EXL, ERL and KSU clear; the rest as the firmware left it.
uint32_t stub_status(uint32_t firmware_status)
{
	return (firmware_status | STATUS_CU0) & ~uint32_t(STATUS_KSU | STATUS_ERL | STATUS_EXL | STATUS_IE);
}

std::string describe(const stub_event& e)
{
	char text[80];
	if (e.kind == event_kind::cp0_write)
		std::snprintf(text, sizeof text, "mtc0 %u.%u = 0x%08x", e.reg, e.select, e.value);
	else
		std::snprintf(text, sizeof text, "%s", e.kind == event_kind::ehb ? "ehb" : "sync");
	return std::string(text) + " after " + std::to_string(e.cache_ops) + " cache ops";
}

// Every coprocessor 0 write and barrier of a boot, in order: the stub's
// set-up and, after a copy, the sync that closes its cache loop; nothing
// after the stub writes coprocessor 0 or needs a barrier.
std::vector<std::string> expected_stub_events(uint32_t firmware_status, size_t stub_cache_ops)
{
	const auto write = [](uint32_t reg, uint32_t value) {
		return stub_event{event_kind::cp0_write, 0, reg, 0, value};
	};
	const stub_event ehb{event_kind::ehb, 0};
	std::vector<stub_event> events = {
		write(CP0_WATCHLO, 0), write(CP0_WATCHHI, 0), write(CP0_CAUSE, 0),
		write(CP0_STATUS, stub_status(firmware_status)), ehb,
		write(CP0_COUNT, 0), write(CP0_COMPARE, 0), ehb,
	};
	if (stub_cache_ops != 0)
		events.push_back({event_kind::sync, 0, 0, 0, 0, stub_cache_ops});
	std::vector<std::string> out;
	for (const auto& e : events)
		out.push_back(describe(e));
	return out;
}

std::vector<std::string> recorded_stub_events(const boot_result& r)
{
	std::vector<std::string> out;
	for (const auto& e : r.stub_events)
		out.push_back(describe(e));
	if (r.stub_events_dropped != 0)
		out.push_back(std::to_string(r.stub_events_dropped) + " more");
	return out;
}

// Loads of the line status register and stores to the transmit register,
// each a whole word, and no other access of the UART.
testing::AssertionResult word_accesses_only(const boot_result& r)
{
	for (size_t i = 0; i < r.uart.size(); i++) {
		const uart_access& a = r.uart[i];
		if (a.width != 4 || a.address != (a.store ? UART_TRANSMIT : UART_LINE_STATUS)) {
			char text[120];
			std::snprintf(text, sizeof text, "UART access %zu: a %u-byte %s 0x%08x at pc 0x%08x", i,
			              a.width, a.store ? "store to" : "load from", a.address, a.pc);
			return testing::AssertionFailure() << text;
		}
	}
	return testing::AssertionSuccess();
}

boot_options options_for(const boot_image& image)
{
	boot_options options;
	options.image = image;
	options.scramble_memory = true;
	options.args[0] = 0x00000003;
	options.args[1] = 0x8F000010;
	options.args[2] = 0xFFFFFFFF;
	options.args[3] = 0x12345678;
	return options;
}

// Everything a good boot must show, from the entry to the kernel's idle
// loop; the demo kernel (at the kernel region's start) writes no memory.
void expect_good_boot(const boot_options& options, const boot_result& r, const bytes& kernel)
{
	const boot_image& image = options.image;
	const uint32_t load_at = options.load_at.value_or(image.load_address);
	const uint32_t base = image.link_address, variables = symbol(image, "variables_start");

	ASSERT_EQ(r.stop, stop_reason::idle) << stop_name(r.stop) << " " << r.fault;
	ASSERT_TRUE(r.handoff.reached);
	std::string rest;
	ASSERT_TRUE(after_notice(r.console, rest));
	EXPECT_EQ(rest, DECODED + demo_line(options.args));
	EXPECT_EQ(r.handoff.console_bytes, r.console.size() - demo_line(options.args).size());
	EXPECT_EQ(r.stores_into_busy_transmitter, 0u);
	EXPECT_TRUE(word_accesses_only(r));

	// The kernel, decoded to exactly its bytes.
	EXPECT_TRUE(same_bytes(r.at(KERNEL_ADDRESS, uint32_t(kernel.size())), kernel, KERNEL_ADDRESS));

	// Registers and coprocessor 0 at its first instruction.
	const cpu_state& cpu = r.handoff.cpu;
	EXPECT_EQ(cpu.pc, KERNEL_ADDRESS);
	EXPECT_EQ(cpu.gpr[T9], KERNEL_ADDRESS);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(cpu.gpr[A0 + i], options.args[i]) << "a" << i;
	EXPECT_EQ(cpu.gpr[GP], options.gp);
	EXPECT_EQ(cpu.gpr[K0], options.k0);
	EXPECT_EQ(cpu.gpr[K1], options.k1);
	EXPECT_EQ(cpu.gpr[SP], symbol(image, "stack_top") - 16);
	EXPECT_EQ(cpu.status, stub_status(options.status));
	EXPECT_TRUE(r.handoff.transmitter_empty);

	// The run region holds what lay at the same offsets from the load
	// address: the image, then whatever followed it (or, entered there, its
	// own bytes untouched).
	EXPECT_TRUE(same_bytes(r.at(base, variables - base), initial_memory(image, load_at, load_at, variables - base),
	                       base));

	// Every cache line of both loops, in order, and nothing else; the stub's
	// set-up and barriers around them.
	std::vector<cache_op> expected;
	if (load_at != base)
		append_stub_lines(expected, image);
	const size_t stub_ops = expected.size();
	append_kernel_lines(expected, uint32_t(kernel.size()), r.console);
	EXPECT_TRUE(same_ops(r.cache_ops, expected));
	EXPECT_EQ(recorded_stub_events(r), expected_stub_events(options.status, stub_ops));
	EXPECT_EQ(r.handoff.cache_ops, expected.size());
	// The stub's run where it was loaded, the kernel's from the linked code.
	const uint32_t code_end = symbol(image, "payload_start");
	for (size_t i = 0; i < r.cache_ops.size(); i++) {
		const uint32_t pc = r.cache_ops[i].pc, code = i < stub_ops ? load_at : base;
		if (pc < code || pc >= code + (code_end - base)) {
			ADD_FAILURE() << "cache op " << i << " issued at 0x" << std::hex << pc;
			break;
		}
	}
}

// One of the test images that the build linked (tests/boot/images.mk).
boot_image test_image(const std::string& name)
{
	return load_image(test::test_image_container(name));
}

} // namespace

TEST(boot, good_boot_shows_the_dialogue_and_enters_the_kernel_as_firmware_passed_it)
{
	const boot_options options = options_for(default_image());
	expect_good_boot(options, boot(options), demo_kernel());
}

TEST(boot, entered_at_loader_base_skips_copy_and_stub_cache_work)
{
	boot_options options = options_for(default_image());
	options.load_at = default_image().link_address;
	expect_good_boot(options, boot(options), demo_kernel());
}

TEST(boot, stub_clears_the_variables_and_sets_the_stack_on_both_paths)
{
	const boot_image& image = default_image();
	for (uint32_t load_at : {image.load_address, image.link_address}) {
		SCOPED_TRACE(load_at);
		boot_options options = options_for(image);
		options.load_at = load_at;
		options.stop_at_handoff = true;
		const boot_result r = boot(options);
		const main_entry_record& m = r.main_entry;
		ASSERT_TRUE(m.reached) << r.fault;
		EXPECT_EQ(m.cpu.pc, symbol(image, "loader_run"));
		// Eight cleared words; the stack's bottom word keeps what RAM held.
		ASSERT_EQ(m.variables.size(), 9u);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(m.variables[i], 0u) << "variable word " << i;
		EXPECT_EQ(m.variables[8], fill_word(physical(symbol(image, "variables_end"))));
		EXPECT_EQ(m.cpu.gpr[SP], symbol(image, "stack_top") - 16);
		// ra: the self-location point where the stub ran.
		EXPECT_EQ(m.cpu.gpr[31], symbol(image, "here") - image.link_address + load_at);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(m.cpu.gpr[A0 + i], options.args[i]) << "a" << i;
		EXPECT_EQ(m.cpu.gpr[GP], options.gp);
		EXPECT_EQ(m.cpu.gpr[K0], options.k0);
		EXPECT_EQ(m.cpu.gpr[K1], options.k1);
	}
}

TEST(boot, stub_sets_cu0_and_clears_ie_exl_erl_ksu_keeping_the_rest)
{
	for (uint32_t status : {0x00400004u, 0x0040FF17u, 0x0000A501u}) {
		SCOPED_TRACE(status);
		boot_options options = options_for(default_image());
		options.status = status;
		options.stop_at_handoff = true;
		const boot_result r = boot(options);
		ASSERT_TRUE(r.handoff.reached) << r.fault;
		EXPECT_EQ(r.handoff.cpu.status, stub_status(status));
	}
	boot_options options = options_for(default_image());
	options.stop_at_handoff = true;
	EXPECT_EQ(boot(options).handoff.cpu.status, 0x10400000u);
}

TEST(boot, slow_transmitter_gives_the_same_bytes_and_every_store_finds_it_empty)
{
	boot_options options = options_for(default_image());
	// Bit 6 on every fourth load only; bit 5 and every other bit before it.
	for (int i = 0; i < 4000; i++)
		options.line_status_script.insert(options.line_status_script.end(), {0x00, 0x20, 0xBF, 0x60});
	const boot_result r = boot(options);
	ASSERT_EQ(r.stop, stop_reason::idle) << r.fault;
	std::string rest;
	ASSERT_TRUE(after_notice(r.console, rest));
	EXPECT_EQ(rest, DECODED + demo_line(options.args));
	EXPECT_EQ(r.stores_into_busy_transmitter, 0u);
	EXPECT_TRUE(r.handoff.transmitter_empty);
	EXPECT_TRUE(word_accesses_only(r));
	// Each store is followed by a wait, so the loader's part needs at least
	// four loads before and four after every byte, less what overlaps.
	size_t loads = 0;
	for (const auto& access : r.uart)
		loads += !access.store && access.address == UART_LINE_STATUS;
	EXPECT_GE(loads, 4 * (r.console.size() + 1));
}

TEST(boot, first_byte_waits_for_the_firmwares_last_to_leave)
{
	boot_options options = options_for(default_image());
	options.transmitter_busy = true;
	// The holding register is free but the shift register still sends.
	const size_t busy_loads = 3;
	options.line_status_script.assign(busy_loads, UART_LSR_IDLE & ~UART_LSR_TX_EMPTY);
	options.stop_at_handoff = true;
	const boot_result r = boot(options);
	ASSERT_TRUE(r.handoff.reached) << r.fault;
	std::string rest;
	ASSERT_TRUE(after_notice(r.console, rest));
	EXPECT_EQ(rest, DECODED);
	EXPECT_EQ(r.stores_into_busy_transmitter, 0u);
	ASSERT_GT(r.uart.size(), busy_loads + 1);
	for (size_t i = 0; i <= busy_loads; i++)
		EXPECT_FALSE(r.uart[i].store) << "access " << i;
}

namespace {

// A boot that ends in a halt with `text` after the notice line: stopped in
// the linked code, never entered the kernel, and no cache line but the
// stub's. Unless decoding began, the kernel range holds the loaded image.
void expect_halt(const std::string& name, const std::string& text, bool writes_kernel)
{
	SCOPED_TRACE(name);
	const boot_options options = options_for(test_image(name));
	const boot_image& image = options.image;
	const boot_result r = boot(options);
	ASSERT_EQ(r.stop, stop_reason::idle) << r.fault;
	std::string rest;
	ASSERT_TRUE(after_notice(r.console, rest));
	EXPECT_EQ(rest, text);
	EXPECT_FALSE(r.handoff.reached);
	EXPECT_GE(r.stop_pc, image.link_address);
	EXPECT_LT(r.stop_pc, symbol(image, "payload_start"));
	if (!writes_kernel) {
		EXPECT_TRUE(same_bytes(r.at(KERNEL_ADDRESS, uint32_t(image.segment.size())), image.segment,
		                       KERNEL_ADDRESS));
	}
	std::vector<cache_op> expected;
	append_stub_lines(expected, image);
	EXPECT_TRUE(same_ops(r.cache_ops, expected));
	EXPECT_EQ(recorded_stub_events(r), expected_stub_events(options.status, expected.size()));
	EXPECT_TRUE(word_accesses_only(r));
}

// Boots to the hand-off: the decoding dialogue, the kernel's bytes, and the
// stub's lines followed by those of `synced` bytes from KERNEL_ADDRESS.
// Returns how many lines the kernel range got.
size_t expect_decoded_handoff(const std::string& name, const bytes& kernel, uint32_t synced)
{
	SCOPED_TRACE(name);
	boot_options options = options_for(test_image(name));
	options.stop_at_handoff = true;
	const boot_result r = boot(options);
	EXPECT_EQ(r.stop, stop_reason::handoff) << stop_name(r.stop) << " " << r.fault;
	std::string rest;
	EXPECT_TRUE(after_notice(r.console, rest));
	EXPECT_EQ(rest, DECODED);
	EXPECT_TRUE(same_bytes(r.at(KERNEL_ADDRESS, uint32_t(kernel.size())), kernel, KERNEL_ADDRESS));
	std::vector<cache_op> expected;
	append_stub_lines(expected, options.image);
	const size_t stub_ops = expected.size();
	append_kernel_lines(expected, synced, r.console);
	EXPECT_TRUE(same_ops(r.cache_ops, expected));
	return (expected.size() - stub_ops) / 2;
}

// Lines that hold a byte of the `size` bytes from KERNEL_ADDRESS.
size_t kernel_lines(uint32_t size)
{
	return (KERNEL_ADDRESS % LINE + size + LINE - 1) / LINE;
}

} // namespace

TEST(boot, rejected_properties_halt_before_decoding_and_touch_no_kernel_line)
{
	expect_halt("properties-225", REJECTED, false);
}

TEST(boot, data_errors_halt_without_cache_work_or_jump)
{
	expect_halt("truncated", FAILED, true);      // decoding starts: part of the kernel is written
	expect_halt("unknown-size", FAILED, false);  // the standard compressor's form: all 64 size bits set
}

TEST(boot, room_below_the_loader_holds_a_stated_size_up_to_its_last_byte)
{
	// The same short stream in both; only the stated size differs. Full, every
	// line from KERNEL_ADDRESS up to LOADER_BASE is synchronised.
	EXPECT_EQ(expect_decoded_handoff("room-full", test::patterned_kernel(test::EARLY_END), KERNEL_ROOM),
	          kernel_lines(KERNEL_ROOM));
	expect_halt("oversized", FAILED, false);
}

TEST(boot, kernel_size_fixes_the_synchronised_lines)
{
	for (uint32_t size : {0u, 1u, 32u, 33u}) {
		const std::string name = "kernel-size-" + std::to_string(size);
		EXPECT_EQ(expect_decoded_handoff(name, test::patterned_kernel(size), size),
		          size == 0 ? 0 : kernel_lines(size));
	}
}

TEST(boot, end_marker_before_the_stated_size_still_synchronises_the_stated_range)
{
	EXPECT_EQ(expect_decoded_handoff("end-marker-early", test::patterned_kernel(test::EARLY_END),
	                                 test::EARLY_END_STATED),
	          kernel_lines(test::EARLY_END_STATED));
}

TEST(boot, multi_megabyte_kernel_of_real_machine_code)
{
	const bytes kernel = test::real_mips_code_kernel(demo_kernel());
	ASSERT_GT(kernel.size(), demo_kernel().size());
	const boot_options options = options_for(test_image("real-mips-code-kernel"));
	expect_good_boot(options, boot(options), kernel);
}
