/*
 * Checks how format_number lays out one number in a caller's buffer. A table of calls with their
 * expected text drives the first test, which prefills an oversized buffer so that stray writes
 * show up as well as wrong characters. The second test passes unusual non-zero words as the flags.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <array>

namespace quenmar {
namespace {

struct number_case {
	uint32_t value;
	uint32_t base;
	// The value is a magnitude and this flag puts a '-' before it, which is how 2147483648 yields
	// "-2147483648".
	uint32_t negative;
	// A minimum that counts the sign: 123 with a sign and '0' is "-000123" in width 7 and still
	// "-123" in width 2. Negative widths pad nothing.
	int32_t width;
	uint32_t left_adjust;
	char pad;
	uint32_t upper_case;
	std::string field;
};

const std::string ONES(32, '1');

const number_case NUMBER_CASES[] = {
	{0, 10, 0, 0, 0, ' ', 0, "0"},
	{0, 2, 0, 0, 0, ' ', 0, "0"},
	{0, 8, 0, 0, 0, '0', 0, "0"},
	{0, 16, 0, 5, 0, '0', 0, "00000"},
	{0, 10, 0, 5, 1, ' ', 0, "0    "},
	{0xFFFFFFFF, 2, 0, 0, 0, ' ', 0, ONES},
	{0xFFFFFFFF, 8, 0, 0, 0, ' ', 0, "37777777777"},
	{0xFFFFFFFF, 10, 0, 0, 0, ' ', 0, "4294967295"},
	{0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
	{0xFFFFFFFF, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
	{0xFFFFFFFF, 2, 1, 0, 0, ' ', 0, "-" + ONES},
	{123, 10, 1, 7, 0, '0', 0, "-000123"},
	{123, 10, 1, 7, 0, ' ', 0, "   -123"},
	{123, 10, 1, 7, 1, ' ', 0, "-123   "},
	{123, 10, 1, 7, 1, '0', 0, "-123   "},
	{123, 10, 0, 7, 0, '0', 0, "0000123"},
	{123, 10, 0, 7, 0, ' ', 0, "    123"},
	{123, 10, 0, 7, 1, '0', 0, "123    "},
	{123, 10, 1, 5, 0, '0', 0, "-0123"},
	{123, 10, 1, 4, 0, '0', 0, "-123"},
	{123, 10, 1, 2, 0, '0', 0, "-123"},
	{123456, 10, 0, 3, 0, '0', 0, "123456"},
	{2147483648, 10, 1, 0, 0, ' ', 0, "-2147483648"},
	{2147483648, 10, 1, 12, 0, '0', 0, "-02147483648"},
	{2147483648, 10, 1, 12, 0, ' ', 0, " -2147483648"},
	{2147483648, 10, 1, 12, 1, ' ', 0, "-2147483648 "},
	{0x80001000, 16, 0, 8, 0, '0', 0, "80001000"},
	{0x1000, 16, 0, 8, 0, '0', 0, "00001000"},
	{0xABC, 16, 0, 6, 0, ' ', 1, "   ABC"},
	{5, 2, 0, 8, 0, '0', 0, "00000101"},
	{0x12345678, 8, 0, 0, 0, ' ', 1, "2215053170"},
	{0x12345678, 10, 0, 0, 0, ' ', 1, "305419896"},
	{123, 10, 0, -5, 0, '0', 0, "123"},
	{123, 10, 1, -5, 0, '0', 0, "-123"},
	{123, 10, 1, INT32_MIN, 0, ' ', 0, "-123"},
	{255, 16, 0, 256, 0, '0', 0, std::string(254, '0') + "ff"},
	{255, 16, 0, 256, 1, '0', 0, "ff" + std::string(254, ' ')},
	{7, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "7"},
};

TEST(format_number, lays_out_the_field_and_touches_nothing_behind_it)
{
	constexpr char UNTOUCHED = '\x7f';
	for (const number_case& c : NUMBER_CASES) {
		SCOPED_TRACE(c.field);
		std::array<char, PRINT_FIELD_MAX + 16> buffer;
		buffer.fill(UNTOUCHED);
		int32_t length = format_number(buffer.data(), c.value, c.base, c.negative, c.width,
		                               c.left_adjust, c.pad, c.upper_case);
		// Must stop the test on a mismatch, since the lines below use length as a size and an
		// offset.
		ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
		EXPECT_EQ(std::string(buffer.data(), length), c.field);
		// Even a closing NUL would fail here; the returned length alone delimits the text.
		EXPECT_EQ(std::string(buffer.begin() + length, buffer.end()),
		          std::string(buffer.size() - length, UNTOUCHED));
	}
}

// Any non-zero word counts as a set flag.
TEST(format_number, any_non_zero_flag_is_set)
{
	char buffer[16];
	// 0x80000000 and 0x100 would read as clear if cut to their low byte. Left adjustment overrides
	// the '0' pad, so "-AB" gets three spaces.
	int32_t length = format_number(buffer, 0xAB, 16, 0x80000000, 6, 0x100, '0', 2);
	EXPECT_EQ(std::string(buffer, length), "-AB   ");
}

} // namespace
} // namespace quenmar
