// Build step 3: the container. Wraps the raw image, unchanged, into an ELF32
// executable whose one segment the boot firmware loads at the given address.
// Nothing in the image is resolved or moved: its code still refers to its
// link addresses.
#include <cstdio>
#include <exception>
#include <string>

#include "image/checks.h"
#include "image/cli.h"
#include "image/container.h"
#include "tools/elf32.h"
#include "tools/files.h"

using namespace quenmar;
using namespace quenmar::image;
using tool::bytes;
using tool::ELF_CLASS_32, tool::ELF_DATA_LITTLE, tool::ELF_TYPE_EXECUTABLE, tool::ELF_MACHINE_MIPS, tool::ELF_SEGMENT_LOAD;

namespace {

constexpr uint32_t IMAGE_OFFSET = CONTAINER_SEGMENT_OFFSET;
constexpr uint32_t HEADER_SIZE = 52, SEGMENT_SIZE = 32, SECTION_SIZE = 40, SYMBOL_SIZE = 16;
constexpr uint16_t SHN_ABS = 0xFFF1;

// Symbol names in the order of the symbols; section names as the table of
// section names holds them, then the offsets the section headers use.
constexpr char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
enum : uint32_t { NAME_SYMTAB = 1, NAME_STRTAB = 9, NAME_SHSTRTAB = 17, NAME_TEXT = 27 };
enum : uint32_t { NAME_STARTUP = 1, NAME_SIZE = 9, NAME_START = 33, NAME_END = 58 };

struct writer {
	bytes& out;

	void u8(uint8_t v) { out.push_back(v); }
	void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
	void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
	void pad_to(size_t offset) { out.resize(offset, 0); }
	void append(const void* data, size_t size)
	{
		const uint8_t* p = static_cast<const uint8_t*>(data);
		out.insert(out.end(), p, p + size);
	}

	void section(uint32_t name, uint32_t type, uint32_t flags, uint32_t address, uint32_t offset,
	             uint32_t size, uint32_t link, uint32_t info, uint32_t alignment, uint32_t entry_size)
	{
		for (uint32_t v : {name, type, flags, address, offset, size, link, info, alignment, entry_size})
			u32(v);
	}
	void symbol(uint32_t name, uint32_t value, uint8_t info, uint16_t section)
	{
		u32(name);
		u32(value);
		u32(0);  // size
		u8(info);
		u8(0);   // default visibility
		u16(section);
	}
};

uint32_t align4(size_t offset) { return uint32_t((offset + 3) & ~size_t(3)); }

bytes container(const bytes& image, uint32_t address)
{
	const uint32_t length = uint32_t(image.size());
	const uint32_t symtab_offset = align4(IMAGE_OFFSET + image.size());
	const uint32_t symtab_size = 6 * SYMBOL_SIZE;
	const uint32_t strtab_offset = symtab_offset + symtab_size;
	const uint32_t shstrtab_offset = strtab_offset + sizeof strtab;
	const uint32_t shoff = align4(shstrtab_offset + sizeof shstrtab);

	bytes out;
	writer w{out};
	// ELF header: 32-bit, little-endian, System V, MIPS executable.
	const uint8_t ident[] = {0x7F, 'E', 'L', 'F', ELF_CLASS_32, ELF_DATA_LITTLE, 1, 0};  // version 1, System V
	w.append(ident, sizeof ident);
	w.pad_to(16);
	w.u16(ELF_TYPE_EXECUTABLE);
	w.u16(ELF_MACHINE_MIPS);
	w.u32(1);           // e_version
	w.u32(address);     // e_entry: startup
	w.u32(HEADER_SIZE); // e_phoff
	w.u32(shoff);
	w.u32(0);           // e_flags: none, though the code needs MIPS32 release 2
	w.u16(HEADER_SIZE);
	w.u16(SEGMENT_SIZE);
	w.u16(1);
	w.u16(SECTION_SIZE);
	w.u16(5);
	w.u16(4);           // e_shstrndx

	// The one loadable segment, readable and executable, nothing to zero.
	for (uint32_t v : {ELF_SEGMENT_LOAD, IMAGE_OFFSET, address, address, length, length, 5u, IMAGE_OFFSET})
		w.u32(v);

	w.pad_to(IMAGE_OFFSET);
	w.append(image.data(), image.size());

	w.pad_to(symtab_offset);
	w.symbol(0, 0, 0x00, 0);
	w.symbol(0, address, 0x03, 1);  // local section symbol of .text
	w.symbol(NAME_STARTUP, address, 0x10, 1);
	w.symbol(NAME_SIZE, length, 0x10, SHN_ABS);
	w.symbol(NAME_START, address, 0x10, 1);
	w.symbol(NAME_END, address + length, 0x10, 1);
	w.append(strtab, sizeof strtab);
	w.append(shstrtab, sizeof shstrtab);

	w.pad_to(shoff);
	w.section(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	w.section(NAME_TEXT, 1, 6, address, IMAGE_OFFSET, length, 0, 0, 1, 0);
	w.section(NAME_SYMTAB, 2, 0, 0, symtab_offset, symtab_size, 3, 2, 4, SYMBOL_SIZE);
	w.section(NAME_STRTAB, 3, 0, 0, strtab_offset, sizeof strtab, 0, 0, 1, 0);
	w.section(NAME_SHSTRTAB, 3, 0, 0, shstrtab_offset, sizeof shstrtab, 0, 0, 1, 0);
	return out;
}

static_assert(sizeof strtab == 0x51 && sizeof shstrtab == 0x21);
static_assert(strtab[NAME_SIZE - 1] == 0 && strtab[NAME_START - 1] == 0 && strtab[NAME_END - 1] == 0);
static_assert(shstrtab[NAME_STRTAB - 1] == 0 && shstrtab[NAME_SHSTRTAB - 1] == 0 && shstrtab[NAME_TEXT - 1] == 0);

const char usage[] = "usage: mkelf --image FILE --address A --out OUT\n";

// Where a failed run must leave nothing, not even an older container.
std::string out;

} // namespace

int main(int argc, char** argv)
{
	out = option_value(argc, argv, "out");
	try {
		auto options = parse_options(argc, argv, {"image", "address", "out"});
		if (options.size() != 3)
			throw usage_error("give --image, --address and --out");
		const uint32_t address = parse_address("address", options["address"]);
		const uint64_t kseg0_end = uint64_t(KSEG0_BASE) + KSEG_SIZE;
		if (address < KSEG0_BASE || address >= kseg0_end)
			throw std::runtime_error("--address " + hex(address) + " is not in KSEG0 (" + hex(KSEG0_BASE) + " to " +
			                         hex(kseg0_end - 1) + ")");
		if (address % IMAGE_OFFSET != 0)
			throw std::runtime_error("--address " + hex(address) + " is not a multiple of " + hex(IMAGE_OFFSET) +
			                         ", the segment's file offset and alignment");
		const bytes image = tool::read_file(options["image"]);
		if (address + image.size() > kseg0_end)
			throw std::runtime_error(options["image"] + ": " + std::to_string(image.size()) +
			                         " bytes from " + hex(address) + " run past the end of KSEG0");
		tool::write_file(out, container(image, address));
		return 0;
	} catch (const usage_error& e) {
		std::fprintf(stderr, "mkelf: %s\n%s", e.what(), usage);
		tool::discard_file(out);
		return 2;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "mkelf: %s\n", e.what());
		tool::discard_file(out);
		return 1;
	}
}
