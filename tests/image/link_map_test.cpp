// The memory map of the real link: the regions above the image follow from
// payload_end, and the eight variable words lie in their fixed order.
#include <gtest/gtest.h>

#include <filesystem>

#include "startup/memory_map.h"
#include "tools/elf32.h"

namespace quenmar::tool {
namespace {

// Reads the symbols of the linked loader and recomputes from them where each region has to start.
// SetUp parses the file anew for each test, and a missing file fails there, before the test's body
// runs. The expected addresses build on one another from payload_end upwards, so one wrong size
// shifts the regions above it.
class link_map : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string linked = std::string(QUENMAR_BUILD_DIR) + "/loader.out";
		ASSERT_TRUE(std::filesystem::exists(linked)) << "build the image with make first";
		file = elf32_read(linked);
	}
	uint32_t at(const char* name) const { return elf32_symbol_value(file, name); }

	elf32_file file;
};

TEST_F(link_map, regions_follow_from_the_payload)
{
	const uint32_t payload_end = at("payload_end");
	EXPECT_EQ(at("startup"), uint32_t(LOADER_BASE));
	EXPECT_EQ(at("payload_start") % 4, 0u);
	EXPECT_EQ(payload_end - at("payload_start"),
	          std::filesystem::file_size(std::string(QUENMAR_BUILD_DIR) + "/payload.lzma"));
	EXPECT_EQ(payload_end - uint32_t(LOADER_BASE),
	          std::filesystem::file_size(std::string(QUENMAR_BUILD_DIR) + "/loader.bin"))
		<< "the payload is the image's end";

	// Rounds up to a whole cache line, which works only while the line size is a power of two. A
	// payload_end already on a boundary stays where it is.
	const uint32_t line_end = (payload_end + CACHE_LINE_SIZE - 1) & ~uint32_t(CACHE_LINE_SIZE - 1);
	const uint32_t variables_start = line_end + RESERVED_SIZE;
	EXPECT_EQ(at("variables_start"), variables_start);
	EXPECT_EQ(at("variables_end"), variables_start + VARIABLES_SIZE);
	EXPECT_EQ(at("stack_top"), variables_start + VARIABLES_SIZE + uint32_t(STACK_SIZE));
	EXPECT_EQ(at("decoder_workspace"), at("stack_top"));
}

TEST_F(link_map, eight_variable_words_in_order)
{
	const uint32_t base = at("variables_start");
	// decoder_state stands for four words, which is why the next name is at word 6, byte offset
	// 24. The last word starts at 28, so the block ends at 32, and VARIABLES_SIZE has to agree
	// with that for the other test to pass.
	const struct {
		const char* name;
		uint32_t word;
	} variables[] = {
		{"payload_remaining", 0}, {"payload_cursor", 1},
		{"decoder_state", 2},     // lc, lp, pb, probs: words 2 to 5
		{"kernel_size", 6},       {"kernel_address", 7},
	};
	for (const auto& v : variables)
		EXPECT_EQ(at(v.name), base + 4 * v.word) << v.name;
	EXPECT_EQ(at("variables_end") - base, 8 * 4u);
}

} // namespace
} // namespace quenmar::tool
