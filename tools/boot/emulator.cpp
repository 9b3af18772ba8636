/*
 * Boots a loader image on an emulated MIPS32 core and records what it does until it idles, hands
 * off to the kernel, faults or uses up its instruction budget. load_image joins the container's
 * segment with the symbols of the linked loader; boot lays that segment into a RAM buffer, maps
 * the buffer into the engine, installs the hooks and starts the core. The hooks share one run
 * object and write what they see into the boot_result. on_block counts whole blocks ahead of time,
 * and on_kernel_address relies on the block bounds it leaves behind to correct that count.
 */
#include "tools/boot/emulator.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/elf32.h"

namespace quenmar::emu {

namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PAGE = 0x1000;
// MMIO is mapped by whole pages, so the register address is rounded down here and the UART
// callbacks add their offset back: 0x18020014 would give page 0x18020000 and offset 0x14.
constexpr uint32_t UART_PAGE = UART_PHYSICAL & ~(PAGE - 1);
constexpr uint32_t CACHE_OPCODE = 0x2F;

// Pads to at least eight digits; a full 64-bit value takes 2 + 16 characters and the terminator,
// which the 24 bytes hold.
std::string hex(uint64_t value)
{
	char text[24];
	std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
	return text;
}

void check(uc_err err, const char* what)
{
	if (err != UC_ERR_OK)
		throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// Lets unique_ptr close the engine on each way out of boot, also when a later set-up call throws.
struct engine_closer {
	void operator()(uc_engine* uc) const { uc_close(uc); }
};

// Everything the hooks touch during one boot.
struct run {
	// The options are the caller's and the result is boot's local, so a run is valid only during
	// that call.
	const boot_options& options;
	boot_result& result;
	uc_engine* uc = nullptr;
	uint32_t kernel_address = 0;
	// Half-open: block_end is the address just after the block's last instruction. on_block sets
	// both before the block runs.
	uint64_t block_start = 0, block_end = 0;  // the block being executed
	// Position in line_status_script; it goes on counting after the script has run out.
	size_t line_status_loads = 0;
	bool main_entered = false;

	// Reads the guest's RAM straight from the mapped buffer. Outside RAM it gives 0 instead of
	// throwing, since it is called from hooks. The limit is size - 4 so that all four bytes lie
	// inside: with 0x1000 bytes, 0xFFC is the last address read. boot refuses an empty RAM, so the
	// subtraction cannot wrap.
	uint32_t ram_word(uint32_t address) const
	{
		const uint32_t at = physical(address);
		if (at > result.memory.size() - 4)
			return 0;
		uint32_t word;
		std::memcpy(&word, result.memory.data() + at, 4);
		return word;
	}

	// Takes a register number from 0 to 31, as decoded from an instruction; the engine's register
	// ids follow one another from UC_MIPS_REG_0.
	uint32_t gpr(int index) const
	{
		uint32_t value = 0;
		uc_reg_read(uc, UC_MIPS_REG_0 + index, &value);
		return value;
	}

	// The batch call wants one array of ids and one of pointers, so each pointer is aimed at its
	// slot in state.gpr. HI, LO, PC and the status register are read singly.
	cpu_state read_cpu() const
	{
		cpu_state state;
		int ids[32];
		void* values[32];
		for (int i = 0; i < 32; i++) {
			ids[i] = UC_MIPS_REG_0 + i;
			values[i] = &state.gpr[i];
		}
		uc_reg_read_batch(uc, ids, values, 32);
		uc_reg_read(uc, UC_MIPS_REG_PC, &state.pc);
		uc_reg_read(uc, UC_MIPS_REG_HI, &state.hi);
		uc_reg_read(uc, UC_MIPS_REG_LO, &state.lo);
		uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &state.status);
		return state;
	}

	// Stores the reason before asking the engine to stop, because boot looks at it once
	// uc_emu_start returns. The calling hook goes on after this, so it has to return by itself.
	void stop(stop_reason reason, uint32_t pc)
	{
		result.stop = reason;
		result.stop_pc = pc;
		uc_emu_stop(uc);
	}
};

// Counts by blocks (a block's size includes the delay slot of the branch
// that ends it); stops before a branch-to-self is executed.
void on_block(uc_engine*, uint64_t address, uint32_t size, void* user)
{
	run& r = *static_cast<run*>(user);
	const uint32_t pc = uint32_t(address);
	// A kernel that idles at once is still entered first.
	const bool handoff_next = pc == r.kernel_address && r.main_entered && !r.result.handoff.reached;
	// A branch to itself and its delay slot make a block of exactly 8 bytes. With handoff_next the
	// block is let through once so that on_kernel_address can record the entry; the next pass
	// round the loop then stops here as idle.
	if (size == 8 && r.ram_word(pc) == BRANCH_TO_SELF && !handoff_next) {
		r.stop(stop_reason::idle, pc);
		return;
	}
	// Tested before counting, so a block that would exceed the budget neither runs nor counts:
	// with a budget of 100 and 98 counted, a block of 3 instructions stops the boot at 98.
	if (r.result.instructions + size / 4 > r.options.instruction_budget) {
		r.stop(stop_reason::budget, pc);
		return;
	}
	r.result.instructions += size / 4;
	r.block_start = address;
	r.block_end = address + size;
	// A block belongs to a range by its first address and then counts there in full, even if it
	// runs past the range's end. Where ranges overlap, it counts in each.
	for (size_t i = 0; i < r.options.count_in.size(); i++)
		if (pc >= r.options.count_in[i].first && pc < r.options.count_in[i].second)
			r.result.counted_in[i] += size / 4;
}

void on_instruction(uc_engine*, uint64_t, uint32_t, void* user)
{
	// A second count, kept apart from the block count; the hook is installed only when
	// count_each_instruction is set, as it is called for each instruction.
	static_cast<run*>(user)->result.instructions_each++;
}

void on_main_entry(uc_engine*, uint64_t, uint32_t, void* user)
{
	run& r = *static_cast<run*>(user);
	// Only the first arrival is recorded, so the registers and variables are those at the start of
	// the main sequence.
	if (r.main_entered)
		return;
	r.main_entered = true;
	main_entry_record& m = r.result.main_entry;
	m.reached = true;
	m.cpu = r.read_cpu();
	const auto& symbols = r.options.image.symbols;
	const auto start = symbols.find("variables_start"), end = symbols.find("variables_end");
	// Without both symbols the list of variables stays empty, which is not an error.
	if (start != symbols.end() && end != symbols.end())
		for (uint32_t at = start->second; at <= end->second; at += 4)
			m.variables.push_back(r.ram_word(at));
}

// The kernel's first instruction: the first arrival at its address once the
// main sequence has started (before that, the stub may run there).
void on_kernel_address(uc_engine*, uint64_t address, uint32_t, void* user)
{
	run& r = *static_cast<run*>(user);
	handoff_record& h = r.result.handoff;
	if (!r.main_entered || h.reached)
		return;
	h.reached = true;
	h.cpu = r.read_cpu();
	h.transmitter_empty = r.result.transmitter_empty;
	// on_block has already counted the whole block, so the part from this instruction on is taken
	// off again: with 50 counted and 8 instructions from here to the block's end, 42 ran before
	// the kernel.
	h.instructions = r.result.instructions - (r.block_end - address) / 4;
	h.console_bytes = r.result.console.size();
	h.cache_ops = r.result.cache_ops.size();
	if (r.options.stop_at_handoff) {
		// The rest of the kernel's first block does not run.
		const uint64_t unrun = (r.block_end - address) / 4;
		// Uses the same test on the block's start as on_block did, so that exactly the ranges that
		// were credited give the instructions back.
		for (size_t i = 0; i < r.options.count_in.size(); i++)
			if (r.block_start >= r.options.count_in[i].first && r.block_start < r.options.count_in[i].second)
				r.result.counted_in[i] -= unrun;
		r.result.instructions = h.instructions;
		r.stop(stop_reason::handoff, uint32_t(address));
	}
}

// Hooked only where the loader's code holds a CACHE instruction; the word
// is read again since the kernel may since have been decoded over it.
void on_cache_candidate(uc_engine*, uint64_t address, uint32_t, void* user)
{
	run& r = *static_cast<run*>(user);
	const uint32_t pc = uint32_t(address);
	const uint32_t word = r.ram_word(pc);
	// The opcode is the top six bits. A word that is no longer a CACHE instruction is passed over.
	if (word >> 26 != CACHE_OPCODE)
		return;
	// The address is the base register plus a sign-extended 16-bit offset: a low half of 0xFFE0
	// means -32, so a base of 0x80001020 gives 0x80001000. The sum is unsigned and wraps at 32
	// bits.
	const uint32_t base = r.gpr((word >> 21) & 31);
	const int32_t offset = int16_t(word & 0xFFFF);
	r.result.cache_ops.push_back({(word >> 16) & 31, base + uint32_t(offset), pc});
}

void on_interrupt(uc_engine* uc, uint32_t number, void* user)
{
	run& r = *static_cast<run*>(user);
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	// An exception ends the boot rather than entering a guest handler. boot keeps this text when
	// uc_emu_start returns without an error.
	r.result.fault = "CPU exception " + std::to_string(number) + " at " + hex(pc);
	r.stop(stop_reason::fault, pc);
}

uint64_t on_uart_read(uc_engine* uc, uint64_t offset, unsigned, void* user)
{
	run& r = *static_cast<run*>(user);
	const uint32_t address = UART_PAGE + uint32_t(offset);
	uint32_t value = 0;
	// Only the line status register has a scripted value; other addresses in the page read as 0
	// but are recorded too.
	if (address == UART_LINE_STATUS) {
		const auto& script = r.options.line_status_script;
		// The script answers one load per entry and the default answers the rest: with two
		// entries, the third load gets line_status_default.
		value = r.line_status_loads < script.size() ? script[r.line_status_loads]
		                                            : r.options.line_status_default;
		r.line_status_loads++;
		// The transmitter counts as empty once the guest has loaded a value that says so; the next
		// store to it clears the mark.
		if (value & LINE_STATUS_TX_EMPTY)
			r.result.transmitter_empty = true;
	}
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	r.result.uart.push_back({false, address, value, pc});
	return value;
}

void on_uart_write(uc_engine* uc, uint64_t offset, unsigned, uint64_t value, void* user)
{
	run& r = *static_cast<run*>(user);
	const uint32_t address = UART_PAGE + uint32_t(offset);
	if (address == UART_TRANSMIT) {
		// A store made before the guest saw the empty bit is counted, yet its byte still goes to
		// the console.
		if (!r.result.transmitter_empty)
			r.result.stores_into_busy_transmitter++;
		r.result.transmitter_empty = false;
		r.result.console.push_back(char(value & 0xFF));
	}
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	r.result.uart.push_back({true, address, uint32_t(value), pc});
}

// Bounds of 1 and 0, begin above end, make the engine call the hook for all addresses; equal
// bounds tie it to one address. The run is passed as the user pointer and must stay in place while
// the core runs. The handle is dropped because the hooks last until the engine closes.
void add_hook(run& r, int type, void* callback, uint64_t begin, uint64_t end)
{
	uc_hook hook;
	check(uc_hook_add(r.uc, &hook, type, callback, &r, begin, end), "hook");
}

} // namespace

boot_image load_image(const std::string& container, const std::string& linked)
{
	const tool::elf32_file elf = tool::elf32_read(container);
	const tool::elf32_segment* segment = nullptr;
	for (const auto& s : elf.segments)
		if (s.type == PT_LOAD) {
			// A second loadable segment is refused, since the boot_image has room for one run of
			// bytes and one load address.
			if (segment)
				throw std::runtime_error(container + ": more than one loadable segment");
			segment = &s;
		}
	if (!segment)
		throw std::runtime_error(container + ": no loadable segment");
	// Added in 64 bits, so that an offset near 4 GiB cannot wrap round and pass.
	if (uint64_t(segment->offset) + segment->file_size > elf.data.size())
		throw std::runtime_error(container + ": the segment runs past the file's end");

	boot_image image;
	image.segment.assign(elf.data.begin() + segment->offset,
	                     elf.data.begin() + segment->offset + segment->file_size);
	image.load_address = segment->virtual_address;
	image.entry = elf.entry;
	// The kernel runs where the container is loaded, so early loader code may pass through the
	// same address; main_entered tells the two apart.
	image.kernel_address = segment->virtual_address;

	std::string linked_path = linked;
	if (linked_path.empty()) {
		// Keeps the slash: out/loader.elf gives out/loader.out, and a name without a directory
		// gives loader.out in the current one.
		const auto slash = container.rfind('/');
		linked_path = (slash == std::string::npos ? std::string() : container.substr(0, slash + 1)) + "loader.out";
	}
	const tool::elf32_file loader = tool::elf32_read(linked_path);
	for (const auto& symbol : loader.symbols)
		if (!symbol.name.empty())
			image.symbols[symbol.name] = symbol.value;
	image.link_address = tool::elf32_symbol_value(loader, "startup");
	image.main_entry = tool::elf32_symbol_value(loader, "loader_run");
	// Everything from startup up to the payload. If payload_start lay below startup, the unsigned
	// difference would wrap to a huge value and be refused by the check that follows.
	image.code_size = tool::elf32_symbol_value(loader, "payload_start") - image.link_address;
	if (image.code_size > image.segment.size())
		throw std::runtime_error(linked_path + ": payload_start lies beyond the container's image");
	return image;
}

// The pointer goes into the result's own memory and lasts as long as that does. The start is
// widened to 64 bits so that start + length cannot wrap.
const uint8_t* boot_result::at(uint32_t address, uint32_t length) const
{
	const uint64_t start = physical(address);
	if (start + length > memory.size())
		throw std::out_of_range("no RAM at " + hex(address) + " for " + std::to_string(length) + " bytes");
	return memory.data() + start;
}

// Throws through at when the word is not wholly in RAM; memcpy allows an unaligned address.
uint32_t boot_result::word(uint32_t address) const
{
	uint32_t value;
	std::memcpy(&value, at(address, 4), 4);
	return value;
}

const char* stop_name(stop_reason reason)
{
	switch (reason) {
	case stop_reason::idle: return "idle";
	case stop_reason::handoff: return "hand-off";
	case stop_reason::budget: return "instruction budget";
	case stop_reason::fault: return "fault";
	}
	return "?";
}

// A fault of the guest comes back in the result, while unusable options and failed engine calls
// throw.
boot_result boot(const boot_options& options)
{
	const boot_image& image = options.image;
	const uint32_t load_at = options.load_at.value_or(image.load_address);
	// The entry moves with the image: linked at 0x80060000 with entry 0x80060010 and loaded at
	// 0x80800000, it starts at 0x80800010.
	const uint32_t entry = image.entry - image.load_address + load_at;
	// RAM is mapped from physical 0 and the engine maps whole pages; RAM reaching into the UART
	// page would make the two mappings overlap.
	if (options.memory_size % PAGE != 0 || options.memory_size == 0 || options.memory_size > UART_PAGE)
		throw std::runtime_error("memory size " + hex(options.memory_size) +
		                         " is not a whole number of pages below the UART");
	if (uint64_t(physical(load_at)) + image.segment.size() > options.memory_size)
		throw std::runtime_error("the image does not fit in RAM at " + hex(load_at));

	boot_result result;
	result.counted_in.resize(options.count_in.size());
	// Zero-filled here, and not to be resized after the mapping below, as the engine keeps a
	// pointer into it.
	result.memory.resize(options.memory_size);
	if (options.scramble_memory)
		for (uint32_t at = 0; at < options.memory_size; at += 4) {
			const uint32_t word = fill_word(at);
			std::memcpy(result.memory.data() + at, &word, 4);
		}
	// Comes after the fill, which would otherwise overwrite the image.
	std::memcpy(result.memory.data() + physical(load_at), image.segment.data(), image.segment.size());

	uc_engine* raw = nullptr;
	check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &raw), "open");
	// Owned at once, before the next check can throw. Being declared after result, the engine is
	// closed before the RAM it has mapped is freed.
	std::unique_ptr<uc_engine, engine_closer> engine(raw);
	run r{options, result};
	r.uc = raw;
	r.kernel_address = image.kernel_address;

	// A negative model stands for the default, the 74Kf. The model has to be chosen before the
	// mappings and registers are set up.
	check(uc_ctl_set_cpu_model(raw, options.cpu_model < 0 ? UC_CPU_MIPS32_74KF : options.cpu_model), "CPU model");
	// The engine works on result.memory itself, so the hooks and the caller see the guest's stores
	// without a copy.
	check(uc_mem_map_ptr(raw, 0, options.memory_size, UC_PROT_ALL, result.memory.data()), "RAM");
	check(uc_mmio_map(raw, UART_PAGE, PAGE, on_uart_read, &r, on_uart_write, &r), "UART");

	add_hook(r, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0);
	if (options.count_each_instruction)
		add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), 1, 0);
	add_hook(r, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), 1, 0);
	add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_main_entry), image.main_entry, image.main_entry);
	add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_kernel_address), image.kernel_address,
	         image.kernel_address);
	// One narrow hook per CACHE instruction of the loader's code, where it
	// was loaded and where it runs after relocation.
	for (uint32_t offset = 0; offset + 4 <= image.code_size; offset += 4) {
		uint32_t word;
		std::memcpy(&word, image.segment.data() + offset, 4);
		if (word >> 26 != CACHE_OPCODE)
			continue;
		add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_cache_candidate), load_at + offset, load_at + offset);
		// At equal addresses a second hook would record the same CACHE instruction twice.
		if (image.link_address != load_at)
			add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_cache_candidate), image.link_address + offset,
			         image.link_address + offset);
	}

	const uint32_t regs[][2] = {
		{UC_MIPS_REG_A0, options.args[0]}, {UC_MIPS_REG_A1, options.args[1]},
		{UC_MIPS_REG_A2, options.args[2]}, {UC_MIPS_REG_A3, options.args[3]},
		{UC_MIPS_REG_GP, options.gp},      {UC_MIPS_REG_K0, options.k0},
		{UC_MIPS_REG_K1, options.k1},      {UC_MIPS_REG_CP0_STATUS, options.status},
	};
	for (const auto& reg : regs)
		check(uc_reg_write(raw, int(reg[0]), &reg[1]), "registers");

	// No end address, time limit or instruction limit is given to the engine; the hooks decide
	// when to stop.
	const uc_err err = uc_emu_start(raw, entry, 0, 0, 0);
	result.cpu = r.read_cpu();
	if (err != UC_ERR_OK) {
		result.stop = stop_reason::fault;
		result.stop_pc = result.cpu.pc;
		result.fault = std::string(uc_strerror(err)) + " at " + hex(result.cpu.pc);
	} else if (result.fault.empty() && result.stop == stop_reason::fault) {
		// The stop is a fault but no hook left a text, so the caller is at least told where the
		// core stands.
		result.fault = "stopped at " + hex(result.cpu.pc) + " for no known reason";
		result.stop_pc = result.cpu.pc;
	}
	return result;
}

} // namespace quenmar::emu
