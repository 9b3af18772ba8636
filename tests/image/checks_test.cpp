// The arithmetic of what the image build refuses, on a sample map and on the
// edges around it: given here, not taken from this build, so that the edges
// stay where they are on any board.
#include <gtest/gtest.h>

#include "image/checks.h"

namespace quenmar::image {
namespace {

// A sample map: a multi-megabyte payload linked at 0x82000000, so that the
// relocation region runs to 0x8241BD00 and the work area starts at 0x8241DD20,
// 31,960 bytes of it for properties 0x6D; loaded at 0x80001000 on a board of
// 64 MiB.
constexpr link_layout SAMPLE = {0x82000000, 0x8241BD00, 0x8241DD20};
constexpr uint32_t REGION = 0x41BD00;
constexpr uint32_t KERNEL = 0x80001000;
constexpr uint64_t MEMORY = 0x4000000;

bytes payload_with(uint8_t properties)
{
	bytes payload(18, 0);
	payload[0] = properties;
	return payload;
}

TEST(kernel_refusal, room_below_the_loader)
{
	EXPECT_NE(kernel_refusal(0, 0x01FFF000).find("the kernel is empty: there is nothing to boot"), std::string::npos);
	EXPECT_EQ(kernel_refusal(1, 0x01FFF000), "");
	EXPECT_EQ(kernel_refusal(0x01FFF000, 0x01FFF000), "");
	const std::string one = kernel_refusal(0x01FFF001, 0x01FFF000);
	EXPECT_NE(one.find("1 byte too long"), std::string::npos) << one;
	EXPECT_NE(one.find("33550336 bytes (0x01FFF000)"), std::string::npos) << one;
	EXPECT_NE(kernel_refusal(0x01FFF000 + 4096, 0x01FFF000).find("4096 bytes too long"), std::string::npos);
}

TEST(probability_array_bytes, grows_with_lc_plus_lp)
{
	EXPECT_EQ(probability_array_bytes(0), 10456u);      // lc + lp 0
	EXPECT_EQ(probability_array_bytes(0x6D), 31960u);   // lc 1, lp 2
	EXPECT_EQ(probability_array_bytes(0x5D), 31960u);   // lc 3, lp 0
	EXPECT_EQ(probability_array_bytes(224), 12590296u); // lc 8, lp 4
	EXPECT_EQ(probability_array_bytes(44), 12590296u);  // lc 8, lp 4, pb 0
}

TEST(link_refusals, cases)
{
	const uint32_t array_end = 0x024259F8;  // physical, for 0x6D
	const struct {
		const char* name;
		link_layout layout;
		bytes payload;
		uint32_t kernel_address;
		uint64_t memory;
		std::vector<std::string> says;  // empty: accepted
	} cases[] = {
		{"the sample map", SAMPLE, payload_with(0x6D), KERNEL, MEMORY, {}},
		{"array ends exactly at the end of memory", SAMPLE, payload_with(0x6D), KERNEL, array_end, {}},
		{"array one byte beyond", SAMPLE, payload_with(0x6D), KERNEL, array_end - 1,
		 {"probability array", "lc 1 + lp 2", "31960 bytes", "0x8241DD20", "0x024259F8",
		  "1 byte beyond MEMORY_SIZE 0x024259F7"}},
		{"largest array", SAMPLE, payload_with(224), KERNEL, 0x03000000,
		 {"lc 8 + lp 4", "12590296 bytes", "ends at physical 0x0301F9F8", "129528 bytes beyond"}},
		{"largest array fits", SAMPLE, payload_with(224), KERNEL, 0x0301F9F8, {}},
		// The loader itself refuses these properties before it sets up any array.
		{"properties 225 set up no array", SAMPLE, payload_with(225), KERNEL, array_end - 1, {}},
		{"payload of 12 bytes", SAMPLE, bytes(12, 0x6D), KERNEL, MEMORY, {"12 bytes, shorter than the 13-byte"}},
		{"load at the link address: the stretch coincides", SAMPLE, payload_with(0x6D), SAMPLE.loader_base, MEMORY, {}},
		{"stretch just below the region", SAMPLE, payload_with(0x6D), SAMPLE.loader_base - REGION, MEMORY, {}},
		{"stretch 4 bytes into the region from below", SAMPLE, payload_with(0x6D), SAMPLE.loader_base - REGION + 4,
		 MEMORY, {"overlaps the relocation region", "by 4 bytes", "without coinciding", "before it reads them"}},
		{"stretch 32 bytes above the region's start", SAMPLE, payload_with(0x6D), SAMPLE.loader_base + 32, MEMORY,
		 {"by 4308192 bytes", "0x82000020 up to 0x8241BD20", "0x82000000 up to 0x8241BD00", "the stub while it runs"}},
		{"stretch just above the region", SAMPLE, payload_with(0x6D), SAMPLE.variables_start, 0x08000000, {}},
		{"stretch read beyond memory", SAMPLE, payload_with(0x6D), 0x83C00000, MEMORY,
		 {"reads 4308224 bytes from KERNEL_ADDRESS 0x83C00000", "up to physical 0x0401BD00",
		  "113920 bytes beyond MEMORY_SIZE 0x04000000"}},
		{"stretch ends exactly at the end of memory", SAMPLE, payload_with(0x6D), 0x84000000 - REGION, MEMORY, {}},
		{"kernel address outside KSEG0", SAMPLE, payload_with(0x6D), 0xA0001000, MEMORY,
		 {"KERNEL_ADDRESS 0xA0001000 is not in KSEG0"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<std::string> refusals = link_refusals(c.layout, c.payload, c.kernel_address, c.memory);
		if (c.says.empty()) {
			EXPECT_TRUE(refusals.empty()) << refusals.front();
			continue;
		}
		ASSERT_EQ(refusals.size(), 1u);
		for (const auto& text : c.says)
			EXPECT_NE(refusals[0].find(text), std::string::npos) << text << " in: " << refusals[0];
	}
}

TEST(link_refusals, names_every_problem_at_once)
{
	const auto refusals = link_refusals(SAMPLE, payload_with(224), SAMPLE.loader_base + 32, 0x02000000);
	ASSERT_EQ(refusals.size(), 3u);
	EXPECT_NE(refusals[0].find("probability array"), std::string::npos);
	EXPECT_NE(refusals[1].find("overlaps"), std::string::npos);
	EXPECT_NE(refusals[2].find("beyond MEMORY_SIZE"), std::string::npos);
}

} // namespace
} // namespace quenmar::image
