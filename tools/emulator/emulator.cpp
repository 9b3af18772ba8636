/*
 * Boots a loader container on an emulated MIPS32 core and records its console output, UART
 * accesses, cache operations and other stub instructions until it idles, hands off, faults or runs
 * out of budget. load_image checks the container and adds the linked loader's symbols; boot sets
 * up RAM, UART, hooks and registers and then starts the core. The hooks work on one shared
 * emulated_boot and store what they see in the boot_result, in lists with limits that count what
 * they drop. on_block must have seen a block before the address hooks can correct its count.
 * describe_stop turns the finished result into words.
 */
#include "tools/emulator/emulator.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "board.h"
#include "config.h"
#include "tools/elf32.h"

namespace quenmar::emulator {

// The UART addresses below build on this one, so it has to stay above them: initialisation within
// a file runs from top to bottom.
const uint32_t BUILD_UART_PHYSICAL = physical(CONSOLE_UART_BASE);
const uint32_t BUILD_MEMORY_SIZE = MEMORY_SIZE;
const uint32_t UART_TRANSMIT = BUILD_UART_PHYSICAL + UART_TRANSMIT_OFFSET;
const uint32_t UART_LINE_STATUS = BUILD_UART_PHYSICAL + UART_LINE_STATUS_OFFSET;

namespace {

constexpr uint32_t PAGE = MEMORY_PAGE_SIZE;

// The instructions recorded where they run.
constexpr uint32_t CACHE_OPCODE = 0x2F;
// Several coprocessor 0 instructions share this opcode; the field in bits 21 to 25 tells a move to
// the coprocessor from the rest.
constexpr uint32_t COP0_OPCODE = 0x10, COP0_MT = 0x04;
constexpr uint32_t EHB = 0x000000C0;  // sll zero, zero, 3
constexpr bool is_cache(uint32_t word) { return word >> 26 == CACHE_OPCODE; }
constexpr bool is_mtc0(uint32_t word) { return word >> 26 == COP0_OPCODE && (word >> 21 & 31) == COP0_MT; }
// The mask leaves out bits 6 to 10, which hold the stype, so 0x0000040F matches as well as
// 0x0000000F.
constexpr bool is_sync(uint32_t word) { return (word & 0xFFFFF83F) == 0x0000000F; }  // any stype
// boot uses this to choose where to place hooks, and on_candidate sorts the same kinds out again,
// so a new kind has to be added in both.
constexpr bool is_recorded(uint32_t word) { return is_cache(word) || is_mtc0(word) || word == EHB || is_sync(word); }

// Stores the item while there is room and otherwise only counts it, so a guest that never stops
// cannot grow a list without end. The list's size plus dropped is the true total.
template <typename List>
void keep(List& list, size_t limit, size_t& dropped, const typename List::value_type& item)
{
	if (list.size() < limit)
		list.push_back(item);
	else
		dropped++;
}

// The width is a minimum: 0x1F prints as 0x0000001f, and a 64-bit value still fits in the 24
// bytes.
std::string hex(uint64_t value)
{
	char text[24];
	std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
	return text;
}

// For set-up calls only. The hooks report through the result instead, since they are called from
// the engine's C code, which an exception must not cross.
void check(uc_err err, const char* what)
{
	if (err != UC_ERR_OK)
		throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

// Closes the engine through unique_ptr, so a failed check in the middle of boot does not leak it.
struct engine_closer {
	void operator()(uc_engine* uc) const { uc_close(uc); }
};

// Everything the hooks touch during one boot.
struct emulated_boot {
	// Neither reference is owned: the options are the caller's and the result is local to boot, so
	// this object must not outlive that call.
	const boot_options& options;
	boot_result& result;
	uc_engine* uc = nullptr;
	uint32_t kernel_address = 0;
	// The physical page of the UART; the engine hands the callbacks offsets into it, not
	// addresses.
	uint32_t uart_page = 0;
	// The end is exclusive, so block_end - 4 is the last instruction, and (block_end - address) /
	// 4 is how many are left from an address on.
	uint64_t block_start = 0, block_end = 0;  // the block being executed
	// Counts the loads of the line status register and serves as the index into the script.
	size_t line_status_loads = 0;
	// Until this is set, passing the kernel's address is not taken for the hand-off.
	bool main_entered = false;

	// Looks at RAM as it is now, through the buffer shared with the engine. An address outside it
	// gives 0, which matches none of the instructions the hooks look for. Because boot refuses an
	// RAM of no bytes, size - 4 does not wrap.
	uint32_t ram_word(uint32_t address) const
	{
		const uint32_t at = physical(address);
		if (at > result.memory.size() - 4)
			return 0;
		uint32_t word;
		std::memcpy(&word, result.memory.data() + at, 4);
		return word;
	}

	// The index is a register field of an instruction, 0 to 31, added to the first of the engine's
	// consecutive ids.
	uint32_t gpr(int index) const
	{
		uint32_t value = 0;
		uc_reg_read(uc, UC_MIPS_REG_0 + index, &value);
		return value;
	}

	// Called from a code hook, it gives the registers before the hooked instruction runs; boot
	// calls it again for the final state, which it must do while the engine is open.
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

	// The engine is only asked to stop, and the hook that called this still runs to its end. The
	// reason and address are set first, so they are in place when uc_emu_start returns.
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
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	const uint32_t pc = uint32_t(address);
	// A kernel that idles at once is still entered first.
	const bool handoff_next = pc == r.kernel_address && r.main_entered && !r.result.handoff.reached;
	// Eight bytes are the branch and its delay slot. When this block is also the kernel's first,
	// it has to run once for on_kernel_address to see it, and the loop's second pass ends the boot
	// as idle.
	if (size == 8 && r.ram_word(pc) == BRANCH_TO_SELF && !handoff_next) {
		r.stop(stop_reason::idle, pc);
		return;
	}
	// The budget is never exceeded, but it may not be reached exactly: at 997 of 1000, a block of
	// 4 is refused and the count stays at 997.
	if (r.result.instructions + size / 4 > r.options.instruction_budget) {
		r.stop(stop_reason::budget, pc);
		return;
	}
	r.result.instructions += size / 4;
	r.block_start = address;
	r.block_end = address + size;
	// The start address alone decides, and the whole block is added, so a block that begins just
	// before a range does not count in it at all.
	for (size_t i = 0; i < r.options.count_in.size(); i++)
		if (pc >= r.options.count_in[i].first && pc < r.options.count_in[i].second)
			r.result.counted_in[i] += size / 4;
}

void on_instruction(uc_engine*, uint64_t, uint32_t, void* user)
{
	// Kept separate from the count by blocks and left at its initial value unless
	// count_each_instruction is set.
	static_cast<emulated_boot*>(user)->result.instructions_each++;
}

void on_main_entry(uc_engine*, uint64_t, uint32_t, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	// Later calls of loader_run would overwrite the record with a later state.
	if (r.main_entered)
		return;
	r.main_entered = true;
	main_entry_record& m = r.result.main_entry;
	m.reached = true;
	m.cpu = r.read_cpu();
	const auto& symbols = r.options.image.symbols;
	const auto start = symbols.find("variables_start"), end = symbols.find("variables_end");
	// A loader that lacks either symbol still boots; its record just has no variables.
	if (start != symbols.end() && end != symbols.end())
		for (uint32_t at = start->second; at <= end->second; at += 4)
			m.variables.push_back(r.ram_word(at));
}

// The kernel's first instruction: the first arrival at its address once the
// main sequence has started (before that, the stub may run there).
void on_kernel_address(uc_engine*, uint64_t address, uint32_t, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	handoff_record& h = r.result.handoff;
	if (!r.main_entered || h.reached)
		return;
	h.reached = true;
	h.cpu = r.read_cpu();
	h.transmitter_empty = r.result.transmitter_empty;
	// The block was counted in full when it began. With 1200 counted and 5 instructions from here
	// to its end, the kernel was entered after 1195.
	h.instructions = r.result.instructions - (r.block_end - address) / 4;
	// Includes the dropped bytes, so this is the position in everything sent, even when the stored
	// console is full.
	h.console_bytes = r.result.console.size() + r.result.console_dropped;
	h.cache_ops = r.result.cache_ops.size();
	if (r.options.stop_at_handoff) {
		// The rest of the kernel's first block does not run.
		const uint64_t unrun = (r.block_end - address) / 4;
		// Takes the same amount back from the ranges on_block credited, found by the block's start
		// and not by this address. Otherwise the ranges would hold instructions that the total
		// below leaves out.
		for (size_t i = 0; i < r.options.count_in.size(); i++)
			if (r.block_start >= r.options.count_in[i].first && r.block_start < r.options.count_in[i].second)
				r.result.counted_in[i] -= unrun;
		r.result.instructions = h.instructions;
		r.stop(stop_reason::handoff, uint32_t(address));
	}
}

// Hooked only where the loader's code holds an instruction that is
// recorded; the word is read again since the kernel may since have been
// decoded over it. Runs before the instruction, so rt is still the value.
void on_candidate(uc_engine*, uint64_t address, uint32_t, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	boot_result& out = r.result;
	const uint32_t pc = uint32_t(address);
	const uint32_t word = r.ram_word(pc);
	if (is_cache(word)) {
		// Bits 21 to 25 name the base register, and the low half is a signed offset: 0x0020 adds
		// 32, 0xFFE0 takes 32 away. Bits 16 to 20 are the operation.
		const uint32_t base = r.gpr((word >> 21) & 31);
		const int32_t offset = int16_t(word & 0xFFFF);
		// The last member is the number of console bytes sent so far, dropped ones included, which
		// places the operation relative to the output.
		keep(out.cache_ops, r.options.cache_op_limit, out.cache_ops_dropped,
		     cache_op{(word >> 16) & 31, base + uint32_t(offset), pc, out.console.size() + out.console_dropped});
		return;
	}
	// Starts out as an EHB; the branches below change the kind or, for a word that is none of the
	// recorded ones, return without storing it.
	stub_event event{event_kind::ehb, pc};
	if (is_mtc0(word)) {
		event.kind = event_kind::cp0_write;
		// Register number and select together name the coprocessor register; the value comes from
		// the general register in bits 16 to 20.
		event.reg = (word >> 11) & 31;
		event.select = word & 7;
		event.value = r.gpr((word >> 16) & 31);
	} else if (is_sync(word)) {
		event.kind = event_kind::sync;
	} else if (word != EHB) {
		return;
	}
	// Counts dropped operations too, so an event can be placed between the cache operations before
	// and after it even when their list is full.
	event.cache_ops = out.cache_ops.size() + out.cache_ops_dropped;
	keep(out.stub_events, r.options.stub_event_limit, out.stub_events_dropped, event);
}

// The core's exception numbers that a wayward loader can raise.
const char* exception_name(uint32_t number)
{
	switch (number) {
	case 12: return "address error on a load or fetch";
	case 13: return "address error on a store";
	case 17: return "syscall";
	case 18: return "break";
	case 19: return "coprocessor unusable";
	case 20: return "reserved instruction";
	case 21: return "overflow";
	case 22: return "trap";
	case 26: return "TLB miss on a load or fetch";
	case 27: return "TLB miss on a store";
	default: return "exception";
	}
}

// The core does not give the PC of an exception raised by an address (it
// reads 0), so the last block that ran says where: the instruction is in it
// or, for a fetch, is where it branched to.
void on_interrupt(uc_engine* uc, uint32_t number, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	std::string where = "at " + hex(pc);
	// With no usable PC, the start of the last block stands in as the stop address, and the text
	// names the block's first and last instruction.
	if (pc == 0) {
		pc = uint32_t(r.block_start);
		where = "in or after the block " + hex(r.block_start) + ".." + hex(r.block_end - 4);
	}
	r.result.fault = where + ": CPU exception " + std::to_string(number) + " (" + exception_name(number) + ")";
	r.stop(stop_reason::fault, pc);
}

// The latest access is kept even when the list is full, together with the instruction count at
// that time; describe_stop needs both to recognise a polling loop.
void record_uart(emulated_boot& r, const uart_access& access)
{
	r.result.last_uart = access;
	r.result.last_uart_instructions = r.result.instructions;
	keep(r.result.uart, r.options.uart_limit, r.result.uart_dropped, access);
}

uint64_t on_uart_read(uc_engine* uc, uint64_t offset, unsigned size, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	const uint32_t address = r.uart_page + uint32_t(offset);
	uint32_t value = 0;
	// The register is found by its full address, since the UART may start anywhere in its page as
	// far as boot's check allows. Other addresses read as 0.
	if (address == r.options.uart_physical + UART_LINE_STATUS_OFFSET) {
		const auto& script = r.options.line_status_script;
		// Entries are used up one per load, and the default follows: a script of three leaves the
		// fourth load to line_status_default.
		value = r.line_status_loads < script.size() ? script[r.line_status_loads]
		                                            : r.options.line_status_default;
		r.line_status_loads++;
		// What counts is that the guest has loaded the empty bit, not that time has passed.
		if (value & UART_LSR_TX_EMPTY)
			r.result.transmitter_empty = true;
	}
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	record_uart(r, {false, address, value, pc, size});
	return value;
}

void on_uart_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	const uint32_t address = r.uart_page + uint32_t(offset);
	if (address == r.options.uart_physical + UART_TRANSMIT_OFFSET) {
		// Counts stores made without having seen the transmitter empty since the last one. The
		// byte is kept all the same.
		if (!r.result.transmitter_empty)
			r.result.stores_into_busy_transmitter++;
		r.result.transmitter_empty = false;
		// A store may be wider than a byte, but only its low eight bits are sent.
		keep(r.result.console, r.options.console_limit, r.result.console_dropped, char(value & 0xFF));
	}
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	record_uart(r, {true, address, uint32_t(value), pc, size});
}

const char* access_name(uc_mem_type type)
{
	switch (type) {
	case UC_MEM_READ_UNMAPPED: return "load from unmapped";
	case UC_MEM_WRITE_UNMAPPED: return "store to unmapped";
	case UC_MEM_FETCH_UNMAPPED: return "fetch from unmapped";
	case UC_MEM_READ_PROT: return "load from protected";
	case UC_MEM_WRITE_PROT: return "store to protected";
	case UC_MEM_FETCH_PROT: return "fetch from protected";
	default: return "access to";
	}
}

// Returning false makes the engine give up with an error of its own, so the stop is written
// directly and no stop request is needed. The text set here is more exact, and boot leaves it
// alone.
bool on_invalid_access(uc_engine* uc, uc_mem_type type, uint64_t address, int, int64_t, void* user)
{
	emulated_boot& r = *static_cast<emulated_boot*>(user);
	uint32_t pc = 0;
	uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
	r.result.fault = "at " + hex(pc) + ": " + access_name(type) + " " + hex(address);
	// For a fetch, the PC is already the bad target, so the last block is named to show where the
	// jump came from.
	if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT)
		r.result.fault += ", after the block " + hex(r.block_start) + ".." + hex(r.block_end - 4);
	r.result.stop = stop_reason::fault;
	r.result.stop_pc = pc;
	return false;
}

// Equal bounds watch one address, while 1 and 0, an empty range, watch all of them. The engine
// keeps the address of r and hands it to each callback.
void add_hook(emulated_boot& r, int type, void* callback, uint64_t begin, uint64_t end)
{
	uc_hook hook;
	check(uc_hook_add(r.uc, &hook, type, callback, &r, begin, end), "hook");
}

} // namespace

namespace {

// What the firmware boots: checked before anything of it is believed.
tool::elf32_file read_container(const std::string& path)
{
	const tool::bytes data = tool::read_file(path);
	const auto refuse = [&](const std::string& what) { return std::runtime_error(path + ": " + what); };
	// Tells a wrong class from a wrong byte order, which elf32_parse reports as one error. Six
	// bytes are needed to look at both; a shorter or non-ELF file falls through to the parser's
	// own message.
	if (data.size() >= 6 && std::memcmp(data.data(), "\x7f" "ELF", 4) == 0) {
		if (data[4] != tool::ELF_CLASS_32)
			throw refuse("not a 32-bit ELF file (class " + std::to_string(data[4]) + ")");
		if (data[5] != tool::ELF_DATA_LITTLE)
			throw refuse("not a little-endian ELF file (data encoding " + std::to_string(data[5]) + ")");
	}
	tool::elf32_file elf;
	try {
		elf = tool::elf32_parse(data);
	} catch (const std::runtime_error& e) {
		throw refuse(e.what());
	}
	if (elf.type != tool::ELF_TYPE_EXECUTABLE)
		throw refuse("not an executable (ELF type " + std::to_string(elf.type) + ")");
	if (elf.machine != tool::ELF_MACHINE_MIPS)
		throw refuse("not for MIPS (ELF machine " + std::to_string(elf.machine) + ")");
	size_t loadable = 0;
	for (const auto& s : elf.segments)
		loadable += s.type == tool::ELF_SEGMENT_LOAD;
	// load_image relies on this: with exactly one such segment, its pointer cannot stay null.
	if (loadable != 1)
		throw refuse(std::to_string(loadable) + " loadable segments, not exactly one");
	return elf;
}

} // namespace

boot_image load_image(const std::string& container, const std::string& linked)
{
	const tool::elf32_file elf = read_container(container);
	const tool::elf32_segment* segment = nullptr;
	for (const auto& s : elf.segments)
		if (s.type == tool::ELF_SEGMENT_LOAD)
			segment = &s;
	// The sum is made in 64 bits, as two 32-bit values could wrap to a small one and pass.
	if (uint64_t(segment->offset) + segment->file_size > elf.data.size())
		throw std::runtime_error(container + ": the segment runs past the file's end");

	boot_image image;
	image.segment.assign(elf.data.begin() + segment->offset,
	                     elf.data.begin() + segment->offset + segment->file_size);
	image.load_address = segment->virtual_address;
	image.entry = elf.entry;
	// The kernel is expected at the segment's own address, even when options.load_at puts the
	// image elsewhere.
	image.kernel_address = segment->virtual_address;

	std::string linked_path = linked;
	if (linked_path.empty()) {
		// The directory is cut after its last slash, so build/loader.elf leads to
		// build/loader.out; with no slash the name alone is used.
		const auto slash = container.rfind('/');
		linked_path = (slash == std::string::npos ? std::string() : container.substr(0, slash + 1)) + "loader.out";
	}
	const tool::elf32_file loader = tool::elf32_read(linked_path);
	// Nameless entries are skipped, and where a name occurs more than once the last value stays.
	for (const auto& symbol : loader.symbols)
		if (!symbol.name.empty())
			image.symbols[symbol.name] = symbol.value;
	image.link_address = tool::elf32_symbol_value(loader, "startup");
	image.loader_run_address = tool::elf32_symbol_value(loader, "loader_run");
	// The part of the image that boot searches for instructions to hook; the payload after it is
	// data that could look like code.
	image.bytes_before_payload = tool::elf32_symbol_value(loader, "payload_start") - image.link_address;
	if (image.bytes_before_payload > image.segment.size())
		throw std::runtime_error(linked_path + ": payload_start lies beyond the container's image");
	return image;
}

// Accepts any address that physical maps into RAM and throws std::out_of_range otherwise. The
// pointer is into memory and must not be used after the result is gone.
const uint8_t* boot_result::at(uint32_t address, uint32_t length) const
{
	const uint64_t start = physical(address);
	if (start + length > memory.size())
		throw std::out_of_range("no RAM at " + hex(address) + " for " + std::to_string(length) + " bytes");
	return memory.data() + start;
}

// The bounds check is that of at; copying the bytes lets the address be unaligned.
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

namespace {

// " (symbol+offset)" of the linked loader for an address of the image, run
// where linked or where loaded; empty outside it.
std::string symbol_at(const boot_image& image, uint32_t pc)
{
	const uint32_t size = uint32_t(image.segment.size());
	uint32_t linked = pc;
	const char* copy = "";
	// The unsigned difference tests both ends at once, as a pc below the load address wraps to a
	// large number. Loaded at 0x80060000 and linked at 0x80800000, a pc of 0x80060124 becomes
	// 0x80800124.
	if (image.load_address != image.link_address && pc - image.load_address < size) {
		linked = pc - image.load_address + image.link_address;
		copy = ", where loaded";
	}
	const std::string* best = nullptr;
	uint32_t best_value = 0;
	// Picks the closest symbol at or below the address. Symbols whose value lies outside the image
	// are passed over, so an absolute constant is not taken for a place in the code. With one at
	// 0x80800100, the address 0x80800124 is shown as +0x24.
	for (const auto& [name, value] : image.symbols)
		if (value <= linked && linked - value < size && value - image.link_address < size &&
		    (!best || value > best_value)) {
			best = &name;
			best_value = value;
		}
	if (!best)
		return "";
	char offset[16];
	std::snprintf(offset, sizeof offset, "+0x%x", linked - best_value);
	return " (" + *best + offset + copy + ")";
}

} // namespace

std::string describe_stop(const boot_result& result, const boot_options& options)
{
	// A wait for the transmitter is a load, a test and a branch: one block
	// or two between loads.
	constexpr uint64_t RECENT = 64;
	const uart_access& last = result.last_uart;
	// The sum shows that there was an access at all, since last_uart otherwise holds nothing real.
	// The last access must be a load of the line status, fewer than 64 instructions before the
	// end; anything else is described by the stop address.
	if (result.uart.size() + result.uart_dropped != 0 && !last.store &&
	    last.address == options.uart_physical + UART_LINE_STATUS_OFFSET &&
	    result.instructions - result.last_uart_instructions < RECENT)
		return "polling the UART line status at " + hex(last.pc) + symbol_at(options.image, last.pc);
	return "at " + hex(result.stop_pc) + symbol_at(options.image, result.stop_pc);
}

// Checks the options, prepares memory and engine, runs the guest and returns the record. Guest
// faults are part of the result; bad options and failed set-up calls throw.
boot_result boot(const boot_options& options)
{
	const boot_image& image = options.image;
	const uint32_t load_at = options.load_at.value_or(image.load_address);
	// Keeps the entry's distance from the start of the image: an entry 0x10 past the load address
	// stays 0x10 past load_at.
	const uint32_t entry = image.entry - image.load_address + load_at;
	const uint32_t uart_page = options.uart_physical & ~(PAGE - 1);
	// The line status register and the three bytes after it must lie in the page that is mapped,
	// as accesses beyond it would not reach the callbacks.
	if (options.uart_physical >= KSEG_SIZE || options.uart_physical - uart_page > PAGE - UART_LINE_STATUS_OFFSET - 4)
		throw std::runtime_error("the UART at " + hex(options.uart_physical) +
		                         " does not have its registers in one physical page");
	// The core maps whole pages: RAM that ends inside one gets all of it.
	const uint64_t ram_size = (uint64_t(options.memory_size) + PAGE - 1) & ~uint64_t(PAGE - 1);
	// RAM begins at physical 0 and may touch the UART's page but not enter it. The rounding was
	// done in 64 bits, so a size just below 4 GiB grows instead of wrapping to 0.
	if (ram_size == 0 || ram_size > uart_page)
		throw std::runtime_error("memory size " + hex(options.memory_size) + " does not end below the UART's page");
	// Measured against the size asked for, not the rounded one: with 0x1800 bytes of RAM, an image
	// may not use the rest of the second page.
	if (uint64_t(physical(load_at)) + image.segment.size() > options.memory_size)
		throw std::runtime_error("the image does not fit in RAM at " + hex(load_at));

	boot_result result;
	result.transmitter_empty = !options.transmitter_busy;
	// One counter for each range, at the same index; the hooks rely on the two lengths being
	// equal.
	result.counted_in.resize(options.count_in.size());
	result.memory.resize(ram_size);
	// Gives each word a value that depends on its address in place of the zeroes from resize, and
	// so has to come before the image is copied in.
	if (options.scramble_memory)
		for (uint32_t at = 0; at < ram_size; at += 4) {
			const uint32_t word = fill_word(at);
			std::memcpy(result.memory.data() + at, &word, 4);
		}
	std::memcpy(result.memory.data() + physical(load_at), image.segment.data(), image.segment.size());

	uc_engine* raw = nullptr;
	check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &raw), "open");
	// Declared after result, so that the engine goes first and never holds a mapping of freed
	// memory.
	std::unique_ptr<uc_engine, engine_closer> engine(raw);
	emulated_boot r{options, result};
	r.uc = raw;
	r.kernel_address = image.kernel_address;
	r.uart_page = uart_page;

	check(uc_ctl_set_cpu_model(raw, options.cpu_model < 0 ? UC_CPU_MIPS32_74KF : options.cpu_model), "CPU model");
	// The buffer is shared, not copied: loads in ram_word see the guest's latest stores, and
	// memory must not be resized from here on.
	check(uc_mem_map_ptr(raw, 0, ram_size, UC_PROT_ALL, result.memory.data()), "RAM");
	check(uc_mmio_map(raw, uart_page, PAGE, on_uart_read, &r, on_uart_write, &r), "UART");

	add_hook(r, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0);
	if (options.count_each_instruction)
		add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), 1, 0);
	add_hook(r, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), 1, 0);
	add_hook(r, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid_access), 1, 0);
	add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_main_entry), image.loader_run_address,
	         image.loader_run_address);
	add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_kernel_address), image.kernel_address,
	         image.kernel_address);
	// One narrow hook per recorded instruction of the loader's code, where
	// it was loaded and where it runs after relocation.
	for (uint32_t offset = 0; offset + 4 <= image.bytes_before_payload; offset += 4) {
		// Taken from the image as it was loaded, before the guest can change it; on_candidate
		// looks again at the time of running.
		uint32_t word;
		std::memcpy(&word, image.segment.data() + offset, 4);
		if (!is_recorded(word))
			continue;
		add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_candidate), load_at + offset, load_at + offset);
		// An image loaded where it is linked needs one hook per instruction, as a second would
		// record it twice.
		if (image.link_address != load_at)
			add_hook(r, UC_HOOK_CODE, reinterpret_cast<void*>(on_candidate), image.link_address + offset,
			         image.link_address + offset);
	}

	const uint32_t regs[][2] = {
		{UC_MIPS_REG_A0, options.args[0]}, {UC_MIPS_REG_A1, options.args[1]},
		{UC_MIPS_REG_A2, options.args[2]}, {UC_MIPS_REG_A3, options.args[3]},
		{UC_MIPS_REG_GP, options.gp},      {UC_MIPS_REG_K0, options.k0},
		{UC_MIPS_REG_K1, options.k1},      {UC_MIPS_REG_CP0_STATUS, options.status},
	};
	// The registers are set before the start, so the loader finds the arguments and status that
	// the options give it.
	for (const auto& reg : regs)
		check(uc_reg_write(raw, int(reg[0]), &reg[1]), "registers");

	const uc_err err = uc_emu_start(raw, entry, 0, 0, 0);
	result.cpu = r.read_cpu();
	// After an invalid access the engine also returns an error, and the text from the hook is kept
	// in preference to the engine's general one.
	if (err != UC_ERR_OK && result.fault.empty()) {
		result.stop = stop_reason::fault;
		result.stop_pc = result.cpu.pc;
		result.fault = std::string(uc_strerror(err)) + " at " + hex(result.cpu.pc);
	} else if (result.fault.empty() && result.stop == stop_reason::fault) {
		// Neither the engine nor a hook gave a cause, so the final PC is reported in its place.
		result.fault = "stopped at " + hex(result.cpu.pc) + " for no known reason";
		result.stop_pc = result.cpu.pc;
	}
	return result;
}

} // namespace quenmar::emulator
