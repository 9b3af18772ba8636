// cache_sync_range over the recording double: which lines, in which order,
// and both operations on each.
#include <gtest/gtest.h>

#include "loader/loader.h"
#include "platform/platform.h"

using namespace quenmar;

namespace {

struct sync_case {
	uintptr_t start;
	uint32_t length;
	uintptr_t first_line;
	size_t lines;
};

class CacheSyncRange : public testing::TestWithParam<sync_case> {};

TEST_P(CacheSyncRange, EveryLineHoldingAByteOnceInOrderDataThenInstruction)
{
	const sync_case c = GetParam();
	host::cache_reset();
	cache_sync_range(c.start, c.length);
	const auto& ops = host::cache_accesses();
	ASSERT_EQ(ops.size(), 2 * c.lines);
	for (size_t i = 0; i < c.lines; i++) {
		EXPECT_EQ(ops[2 * i].op, 0x15u) << "line " << i;
		EXPECT_EQ(ops[2 * i + 1].op, 0x10u) << "line " << i;
		EXPECT_EQ(ops[2 * i].line, c.first_line + 32 * i);
		EXPECT_EQ(ops[2 * i + 1].line, c.first_line + 32 * i);
	}
}

INSTANTIATE_TEST_SUITE_P(Ranges, CacheSyncRange,
                         testing::Values(sync_case{0x80001000, 0, 0, 0},             // nothing
                                         sync_case{0x80001000, 1, 0x80001000, 1},    // one byte
                                         sync_case{0x80001000, 32, 0x80001000, 1},   // one whole line
                                         sync_case{0x80001000, 33, 0x80001000, 2},   // one byte more
                                         sync_case{0x80001004, 60, 0x80001000, 2},   // last byte at 63
                                         sync_case{0x80001004, 61, 0x80001000, 3},   // last byte at 64
                                         sync_case{0x8000101F, 2, 0x80001000, 2},    // straddles a boundary
                                         sync_case{0x81FFFFE0, 32, 0x81FFFFE0, 1})); // ends at the loader

} // namespace
