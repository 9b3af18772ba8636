// The ELF container, field by field, as the boot firmware and the tools that
// read it expect it: the real one that `make` built, and small images
// wrapped here whose lengths need padding before the symbol table.
#include <gtest/gtest.h>

#include <cstring>

#include "startup/memory_map.h"
#include "tests/image/fixture.h"
#include "tools/elf32.h"

namespace quenmar::test {
namespace {

// Recomputes the whole layout of the container from the image's length and its address, then
// compares it with the file, both through the parser and against the raw bytes. The work is in
// expect_container, which derives the table offsets once and uses them for the header, the padding
// and the sections. One test gives it the files of the real build, the other runs the wrapping
// tool on images made in memory. A fatal check inside expect_container leaves only that function,
// so the second test still goes on to its next image.
uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

void expect_container(const bytes& file, const bytes& image, uint32_t address)
{
	const uint32_t length = uint32_t(image.size());
	// For a 5-byte image the symbol table starts at align4(0x1005) = 0x1008, the two string tables
	// at 0x1068 and 0x10B9, and the section headers at align4(0x10DA) = 0x10DC. Their five entries
	// of 40 bytes bring the file to 0x11A4 bytes.
	const uint32_t symtab = align4(0x1000 + length);
	const uint32_t strtab = symtab + 0x60, shstrtab = strtab + 0x51, shoff = align4(shstrtab + 0x21);
	ASSERT_EQ(file.size(), shoff + 200u) << "the file ends with the section header table";

	const tool::elf32_file elf = tool::elf32_parse(file);
	const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
	EXPECT_EQ(std::memcmp(elf.ident, ident, 16), 0);
	EXPECT_EQ(elf.type, 2);
	EXPECT_EQ(elf.machine, 8);
	EXPECT_EQ(elf.version, 1u);
	EXPECT_EQ(elf.entry, address);
	EXPECT_EQ(elf.phoff, 52u);
	EXPECT_EQ(elf.shoff, shoff);
	EXPECT_EQ(elf.flags, 0u);
	EXPECT_EQ(elf.ehsize, 52);
	EXPECT_EQ(elf.phentsize, 32);
	EXPECT_EQ(elf.phnum, 1);
	EXPECT_EQ(elf.shentsize, 40);
	EXPECT_EQ(elf.shnum, 5);
	EXPECT_EQ(elf.shstrndx, 4);

	ASSERT_EQ(elf.segments.size(), 1u);
	const tool::elf32_segment& s = elf.segments[0];
	EXPECT_EQ(s.type, 1u);
	EXPECT_EQ(s.offset, 0x1000u);
	EXPECT_EQ(s.virtual_address, address);
	EXPECT_EQ(s.physical_address, address);
	EXPECT_EQ(s.file_size, length);
	EXPECT_EQ(s.memory_size, length);
	EXPECT_EQ(s.flags, 5u);
	// A loadable segment's file offset and virtual address must agree modulo this alignment. The
	// offset is 0x1000, so the address has to be a multiple of 0x1000.
	EXPECT_EQ(s.alignment, 0x1000u);

	// Zeros between the headers and the image, and between the tables.
	for (size_t i = 0x54; i < 0x1000; i++)
		ASSERT_EQ(file[i], 0) << "offset " << i;
	for (size_t i = 0x1000 + length; i < symtab; i++)
		EXPECT_EQ(file[i], 0) << "offset " << i;
	// The symbol table starts on a multiple of 4 and the three tables take 0xD2 bytes together, so
	// two bytes are left to fill here whatever the image's length.
	for (size_t i = shstrtab + 0x21; i < shoff; i++)
		EXPECT_EQ(file[i], 0) << "offset " << i;
	EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + 0x1000)) << "the image byte for byte";

	// In .symtab, link 3 is the section index of .strtab and info 2 the index of the first global
	// symbol, so reordering the sections or adding a local symbol changes them. Name offsets count
	// into shstrtab_text below, where .text comes last, at 1 + 8 + 8 + 10 = 27.
	const struct {
		const char* name;
		uint32_t name_offset, type, flags, address, offset, size, link, info, alignment, entry_size;
	} sections[] = {
		{"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{".text", 27, 1, 6, address, 0x1000, length, 0, 0, 1, 0},
		{".symtab", 1, 2, 0, 0, symtab, 0x60, 3, 2, 4, 16},
		{".strtab", 9, 3, 0, 0, strtab, 0x51, 0, 0, 1, 0},
		{".shstrtab", 17, 3, 0, 0, shstrtab, 0x21, 0, 0, 1, 0},
	};
	ASSERT_EQ(elf.sections.size(), 5u);
	for (size_t i = 0; i < 5; i++) {
		SCOPED_TRACE(sections[i].name);
		const tool::elf32_section& got = elf.sections[i];
		EXPECT_EQ(got.name, sections[i].name);
		EXPECT_EQ(got.name_offset, sections[i].name_offset);
		EXPECT_EQ(got.type, sections[i].type);
		EXPECT_EQ(got.flags, sections[i].flags);
		EXPECT_EQ(got.address, sections[i].address);
		EXPECT_EQ(got.offset, sections[i].offset);
		EXPECT_EQ(got.size, sections[i].size);
		EXPECT_EQ(got.link, sections[i].link);
		EXPECT_EQ(got.info, sections[i].info);
		EXPECT_EQ(got.alignment, sections[i].alignment);
		EXPECT_EQ(got.entry_size, sections[i].entry_size);
	}

	// The literal's own terminator ends the last name, so sizeof gives 0x51 here and 0x21 for the
	// next one, the table sizes used above.
	const char strtab_text[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
	const char shstrtab_text[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
	EXPECT_EQ(std::memcmp(file.data() + strtab, strtab_text, sizeof strtab_text), 0);
	EXPECT_EQ(std::memcmp(file.data() + shstrtab, shstrtab_text, sizeof shstrtab_text), 0);

	const struct {
		const char* name;
		uint32_t value;
		uint8_t info;
		uint16_t section;
	} symbols[] = {
		{"", 0, 0x00, 0},                                 // local, no type, undefined
		{"", address, 0x03, 1},                           // local section symbol
		{"startup", address, 0x10, 1},                    // global, no type
		{"_binary_loader_bin_size", length, 0x10, 0xFFF1}, // absolute
		{"_binary_loader_bin_start", address, 0x10, 1},
		{"_binary_loader_bin_end", address + length, 0x10, 1},
	};
	ASSERT_EQ(elf.symbols.size(), 6u);
	for (size_t i = 0; i < 6; i++) {
		SCOPED_TRACE(i);
		const tool::elf32_symbol& got = elf.symbols[i];
		EXPECT_EQ(got.name, symbols[i].name);
		EXPECT_EQ(got.value, symbols[i].value);
		EXPECT_EQ(got.size, 0u);
		EXPECT_EQ(got.info, symbols[i].info);
		EXPECT_EQ(got.other, 0);
		EXPECT_EQ(got.shndx, symbols[i].section);
	}
}

TEST(container, the_built_image)
{
	const std::string dir = QUENMAR_BUILD_DIR;
	ASSERT_TRUE(std::filesystem::exists(dir + "/loader.elf")) << "build the image with make first";
	const bytes image = tool::read_file(dir + "/loader.bin");
	expect_container(tool::read_file(dir + "/loader.elf"), image, KERNEL_ADDRESS);
}

class mkelf : public scratch_dir {};

TEST_F(mkelf, wraps_small_images)
{
	// Lengths 5 to 8 need 3, 2, 1 and 0 bytes of padding. Length 0 puts the symbol table at 0x1000
	// itself, and 4097 needs 3 bytes again, at a different address.
	const struct {
		uint32_t length, address;
	} cases[] = {{5, 0x80001000}, {6, 0x80001000}, {7, 0x80001000}, {8, 0x80001000}, {0, 0x80001000},
	             {4097, 0x80400000}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.length);
		bytes image(c.length);
		// No byte of the short images is zero under this pattern, so image bytes cannot be
		// mistaken for padding.
		for (uint32_t i = 0; i < c.length; i++)
			image[i] = uint8_t(0xA5 ^ i);
		const tool_run r = run(std::string(MKELF) + " --image '" + put("image.bin", image) + "' --address " +
		                       std::to_string(c.address) + " --out '" + path("image.elf") + "'");
		ASSERT_EQ(r.status, 0) << r.errors;
		EXPECT_EQ(r.errors, "");
		expect_container(tool::read_file(path("image.elf")), image, c.address);
	}
}

} // namespace
} // namespace quenmar::test
