/*
 * Parses a little-endian ELF32 file held in memory into its header, segments, sections and
 * symbols. elf32_parse takes over the bytes and reads each field through reader, which checks the
 * bounds first and throws when the file is too short. Sections are read before symbols, because a
 * symbol table names its string table by section index. The lookup functions then search the
 * parsed lists in file order.
 */
#include "tools/elf32.h"

#include <cstring>
#include <stdexcept>

namespace quenmar::tool {

namespace {

// Holds a reference only, so the bytes must stay in place while it is used.
struct reader {
	const bytes& data;

	void need(uint64_t offset, uint64_t size, const char* what) const
	{
		// The callers' offsets and sizes come from fields of at most 32 bits, so this 64-bit sum
		// does not wrap.
		if (offset + size > data.size())
			throw std::runtime_error(std::string("ELF file too short for its ") + what);
	}
	uint8_t u8(uint64_t at) const { need(at, 1, "contents"); return data[at]; }
	uint16_t u16(uint64_t at) const
	{
		need(at, 2, "contents");
		// Built from single bytes, so neither the host's byte order nor alignment matters: 0x34,
		// 0x12 gives 0x1234.
		return uint16_t(data[at] | data[at + 1] << 8);
	}
	uint32_t u32(uint64_t at) const
	{
		need(at, 4, "contents");
		return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
			uint32_t(data[at + 3]) << 24;
	}
	// The whole table must lie in the file. A name without a terminator ends with the table: at
	// index 7 of a 10-byte table, at most 3 characters are taken.
	std::string string_at(const elf32_section& table, uint32_t index) const
	{
		if (index >= table.size)
			throw std::runtime_error("ELF string index outside its table");
		need(table.offset, table.size, "string table");
		const char* first = reinterpret_cast<const char*>(data.data()) + table.offset + index;
		return std::string(first, strnlen(first, table.size - index));
	}
};

constexpr uint32_t symtab_type = 2;

} // namespace

elf32_file elf32_parse(bytes data)
{
	elf32_file file{};
	file.data = std::move(data);
	// Made after the move, so that it refers to the bytes in their final place.
	const reader in{file.data};
	// An ELF32 header has 52 bytes; this must pass before the first 16 are copied.
	in.need(0, 52, "header");
	std::memcpy(file.ident, file.data.data(), 16);
	// The literal is split because E is a hex digit and would otherwise become part of the \x7f
	// escape.
	if (std::memcmp(file.ident, "\x7f" "ELF", 4) != 0)
		throw std::runtime_error("not an ELF file");
	if (file.ident[4] != ELF_CLASS_32 || file.ident[5] != ELF_DATA_LITTLE)
		throw std::runtime_error("not a 32-bit little-endian ELF file");
	file.type = in.u16(16);
	file.machine = in.u16(18);
	file.version = in.u32(20);
	file.entry = in.u32(24);
	file.phoff = in.u32(28);
	file.shoff = in.u32(32);
	file.flags = in.u32(36);
	file.ehsize = in.u16(40);
	file.phentsize = in.u16(42);
	file.phnum = in.u16(44);
	file.shentsize = in.u16(46);
	file.shnum = in.u16(48);
	file.shstrndx = in.u16(50);

	// Larger entries are accepted: the loop steps by the stated size and reads the first 32 bytes
	// of each.
	if (file.phnum && file.phentsize < 32)
		throw std::runtime_error("ELF program header entries too small");
	for (uint32_t i = 0; i < file.phnum; ++i) {
		const uint64_t at = file.phoff + uint64_t(i) * file.phentsize;
		in.need(at, 32, "program headers");
		file.segments.push_back({in.u32(at), in.u32(at + 4), in.u32(at + 8), in.u32(at + 12),
			in.u32(at + 16), in.u32(at + 20), in.u32(at + 24), in.u32(at + 28)});
	}

	if (file.shnum && file.shentsize < 40)
		throw std::runtime_error("ELF section header entries too small");
	for (uint32_t i = 0; i < file.shnum; ++i) {
		const uint64_t at = file.shoff + uint64_t(i) * file.shentsize;
		in.need(at, 40, "section headers");
		elf32_section s{};
		s.name_offset = in.u32(at);
		s.type = in.u32(at + 4);
		s.flags = in.u32(at + 8);
		s.address = in.u32(at + 12);
		s.offset = in.u32(at + 16);
		s.size = in.u32(at + 20);
		s.link = in.u32(at + 24);
		s.info = in.u32(at + 28);
		s.alignment = in.u32(at + 32);
		s.entry_size = in.u32(at + 36);
		file.sections.push_back(s);
	}
	// Names need a second pass, since their table may be any of the sections just read. With index
	// 0 or one out of range, the names stay empty.
	if (file.shstrndx != 0 && file.shstrndx < file.sections.size()) {
		const elf32_section names = file.sections[file.shstrndx];
		for (auto& s : file.sections)
			s.name = in.string_at(names, s.name_offset);
	}

	for (const auto& s : file.sections) {
		if (s.type != symtab_type)
			continue;
		if (s.link >= file.sections.size())
			throw std::runtime_error("ELF symbol table links no string table");
		const elf32_section& names = file.sections[s.link];
		in.need(s.offset, s.size, "symbol table");
		// A symbol takes 16 bytes and an incomplete one at the end is ignored: a table of 40 bytes
		// gives two.
		for (uint64_t at = s.offset; at + 16 <= uint64_t(s.offset) + s.size; at += 16) {
			elf32_symbol sym{};
			sym.name = in.string_at(names, in.u32(at));
			sym.value = in.u32(at + 4);
			sym.size = in.u32(at + 8);
			sym.info = in.u8(at + 12);
			sym.other = in.u8(at + 13);
			sym.shndx = in.u16(at + 14);
			file.symbols.push_back(std::move(sym));
		}
		// Later symbol tables are not read.
		break;
	}
	return file;
}

elf32_file elf32_read(const std::string& path)
{
	bytes data = read_file(path);  // its errors name the path already
	try {
		return elf32_parse(std::move(data));
	} catch (const std::runtime_error& e) {
		throw std::runtime_error(path + ": " + e.what());
	}
}

// Gives the first match or null. The pointer goes into file.symbols and ends with it.
const elf32_symbol* elf32_find_symbol(const elf32_file& file, const std::string& name)
{
	for (const auto& sym : file.symbols)
		if (sym.name == name)
			return &sym;
	return nullptr;
}

// For symbols the caller cannot do without: a missing one throws instead of giving null.
uint32_t elf32_symbol_value(const elf32_file& file, const std::string& name)
{
	if (const elf32_symbol* sym = elf32_find_symbol(file, name))
		return sym->value;
	throw std::runtime_error("symbol " + name + " not found");
}

const elf32_section* elf32_find_section(const elf32_file& file, const std::string& name)
{
	for (const auto& s : file.sections)
		if (s.name == name)
			return &s;
	return nullptr;
}

} // namespace quenmar::tool
