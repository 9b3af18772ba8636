// cache_sync_range over the recording double: which lines, in which order,
// and both operations on each.
#include <gtest/gtest.h>

#include "config.h"
#include "loader/loader.h"
#include "platform/platform.h"
#include "platform/soc.h"

using namespace quenmar;

namespace {

constexpr uint32_t LINE = CACHE_LINE_SIZE;

struct sync_case {
	uintptr_t start;
	uint32_t length;
	uintptr_t first_line;
	size_t lines;
};

class cache_sync_range_cases : public testing::TestWithParam<sync_case> {};

TEST_P(cache_sync_range_cases, every_line_holding_a_byte_once_in_order_data_then_instruction)
{
	const sync_case c = GetParam();
	host::cache_reset();
	cache_sync_range(c.start, c.length);
	const auto& ops = host::cache_accesses();
	ASSERT_EQ(ops.size(), 2 * c.lines);
	for (size_t i = 0; i < c.lines; i++) {
		EXPECT_EQ(ops[2 * i].op, uint32_t(CACHE_HIT_WRITEBACK_INV_D)) << "line " << i;
		EXPECT_EQ(ops[2 * i + 1].op, uint32_t(CACHE_HIT_INVALIDATE_I)) << "line " << i;
		EXPECT_EQ(ops[2 * i].line, c.first_line + LINE * i);
		EXPECT_EQ(ops[2 * i + 1].line, c.first_line + LINE * i);
	}
}

// Lines from the kernel's own line; the last case is the one below the loader.
constexpr uintptr_t L = uintptr_t(KERNEL_ADDRESS) & ~uintptr_t(LINE - 1);
constexpr uintptr_t LAST = uintptr_t(LOADER_BASE) - LINE;

INSTANTIATE_TEST_SUITE_P(ranges, cache_sync_range_cases,
                         testing::Values(sync_case{L, 0, 0, 0},                     // nothing
                                         sync_case{L, 1, L, 1},                     // one byte
                                         sync_case{L, LINE, L, 1},                  // one whole line
                                         sync_case{L, LINE + 1, L, 2},              // one byte more
                                         sync_case{L + 4, 2 * LINE - 4, L, 2},      // last byte ends line 2
                                         sync_case{L + 4, 2 * LINE - 3, L, 3},      // last byte starts line 3
                                         sync_case{L + LINE - 1, 2, L, 2},          // straddles a boundary
                                         sync_case{LAST, LINE, LAST, 1}));          // ends at the loader

} // namespace
