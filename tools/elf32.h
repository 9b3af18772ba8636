// A small reader for little-endian ELF32 files: what the image tools and the
// emulator harness need of a linked loader (sections, segments, symbols).
#ifndef QUENMAR_TOOLS_ELF32_H
#define QUENMAR_TOOLS_ELF32_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/files.h"

namespace quenmar::tool {

struct elf32_section {
	std::string name;
	uint32_t name_offset, type, flags, address, offset, size, link, info, alignment, entry_size;
};

struct elf32_segment {
	uint32_t type, offset, virtual_address, physical_address, file_size, memory_size, flags, alignment;
};

// The header and segment values of what the loader ships: a little-endian
// 32-bit MIPS executable whose segment is loadable.
constexpr uint8_t ELF_CLASS_32 = 1, ELF_DATA_LITTLE = 1;
constexpr uint16_t ELF_TYPE_EXECUTABLE = 2, ELF_MACHINE_MIPS = 8;
constexpr uint32_t ELF_SEGMENT_LOAD = 1;

struct elf32_symbol {
	std::string name;
	uint32_t value, size;
	uint8_t info, other;
	uint16_t shndx;
};

struct elf32_file {
	bytes data;                     // the whole file
	uint8_t ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
	std::vector<elf32_section> sections;
	std::vector<elf32_segment> segments;
	std::vector<elf32_symbol> symbols;    // of the first SHT_SYMTAB, index 0 included
};

// Throws std::runtime_error when the file is unreadable, not ELF32
// little-endian, or a table runs past its end.
elf32_file elf32_read(const std::string& path);
elf32_file elf32_parse(bytes data);

// Throws std::runtime_error when no symbol of that name exists.
uint32_t elf32_symbol_value(const elf32_file& file, const std::string& name);
const elf32_symbol* elf32_find_symbol(const elf32_file& file, const std::string& name);
const elf32_section* elf32_find_section(const elf32_file& file, const std::string& name);

} // namespace quenmar::tool

#endif
