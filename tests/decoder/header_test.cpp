/*
 * Checks how the header reader turns 13 payload bytes into decoder_state and kernel_size, and
 * where it leaves the payload cursor. header() builds the bytes, the fixture's read() points the
 * payload globals at its own copy and runs the reader, and the tests then inspect those globals.
 * The globals persist between reads, so SetUp plants recognisable values that a read must either
 * replace or leave alone.
 */
#include "decoder/decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenmar {
namespace {

using bytes = std::vector<uint8_t>;

bytes header(uint8_t properties, uint32_t dictionary = 2u << 20, uint64_t size = 4096)
{
	// Both sizes go least significant byte first: the default size 4096 becomes 00 10 and six
	// zeros.
	bytes h{properties};
	for (int i = 0; i < 4; i++)
		h.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
	for (int i = 0; i < 8; i++)
		h.push_back(static_cast<uint8_t>(size >> (8 * i)));
	return h;
}

// Reads the header from an exact-size heap copy, so an extra read trips ASan.
struct header_reader : ::testing::Test {
	decode_result read(const bytes& payload)
	{
		// The copy stays in the fixture because payload_cursor still points into it when a test
		// compares positions.
		buffer = payload;
		payload_cursor = buffer.data();
		payload_remaining = static_cast<uint32_t>(buffer.size());
		return payload_read_header();
	}
	// lp and pb go no higher than 4 and no case expects lc 7, so a leftover 7 means a field was
	// not written.
	void SetUp() override { decoder_state = {7, 7, 7, &marker}; }

	bytes buffer;
	uint32_t marker = 0;
};

struct split_case {
	uint8_t properties;
	uint32_t lc, lp, pb;
};

TEST_F(header_reader, splits_the_properties_byte)
{
	// The byte is (pb * 5 + lp) * 9 + lc: 0x6D is 109 = 2 * 45 + 2 * 9 + 1.
	const split_case cases[] = {
		{0, 0, 0, 0}, {8, 8, 0, 0}, {9, 0, 1, 0}, {44, 8, 4, 0}, {45, 0, 0, 1},
		{0x5D, 3, 0, 2}, {0x6D, 1, 2, 2}, {224, 8, 4, 4},
	};
	for (const split_case& c : cases) {
		SCOPED_TRACE(static_cast<int>(c.properties));
		SetUp();
		ASSERT_EQ(read(header(c.properties)), DECODE_OK);
		EXPECT_EQ(decoder_state.properties.lc, c.lc);
		EXPECT_EQ(decoder_state.properties.lp, c.lp);
		EXPECT_EQ(decoder_state.properties.pb, c.pb);
		EXPECT_EQ(decoder_state.probs, &marker);
	}
}

TEST_F(header_reader, rejects_225_and_above_after_all_13_bytes)
{
	// 225 is 5 * 45, the first value that would need pb 5.
	for (int d : {225, 226, 255}) {
		SCOPED_TRACE(d);
		SetUp();
		bytes payload = header(static_cast<uint8_t>(d), 0, 0x1FF);
		// One byte past the header, so that stopping after 13 is told apart from running to the
		// end.
		payload.push_back(0xAA);
		ASSERT_EQ(read(payload), DECODE_DATA_ERROR);
		EXPECT_EQ(decoder_state.properties.lc, 7u);
		EXPECT_EQ(decoder_state.properties.lp, 7u);
		EXPECT_EQ(decoder_state.properties.pb, 7u);
		EXPECT_EQ(decoder_state.probs, &marker);
		EXPECT_EQ(kernel_size, 0x1FFu);
		EXPECT_EQ(payload_cursor, buffer.data() + 13);
		EXPECT_EQ(payload_remaining, 1u);
	}
}

TEST_F(header_reader, takes_the_low_half_of_the_size_unsigned)
{
	struct {
		uint64_t size;
		uint32_t expected;
	} const cases[] = {
		{0x1FF, 511},                        // FF 01 00 00: no byte sign-extended
		{0x80FF7F81, 0x80FF7F81},
		{0, 0},
		{0xFFFFFFFF00000000, 0},             // the high half is ignored
		{0x100000005, 5},                    // modulo 2^32
		{UINT64_MAX, 0xFFFFFFFF},            // the size is not stated
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size);
		for (uint32_t dictionary : {0u, 0xFFFFFFFFu}) {
			ASSERT_EQ(read(header(0x6D, dictionary, c.size)), DECODE_OK);
			EXPECT_EQ(kernel_size, c.expected);
			EXPECT_EQ(decoder_state.properties.lc, 1u);
		}
	}
}

TEST_F(header_reader, leaves_the_reader_on_the_first_stream_byte)
{
	bytes payload = header(0x5D);
	payload.insert(payload.end(), {0x00, 0x41, 0x42});
	ASSERT_EQ(read(payload), DECODE_OK);
	EXPECT_EQ(payload_cursor, buffer.data() + 13);
	EXPECT_EQ(payload_remaining, 3u);
	EXPECT_EQ(payload_cursor + payload_remaining, buffer.data() + buffer.size());

	// A bare header leaves nothing for the decoder.
	ASSERT_EQ(read(header(0x5D)), DECODE_OK);
	EXPECT_EQ(payload_remaining, 0u);
	EXPECT_EQ(payload_cursor, buffer.data() + buffer.size());
}

TEST(payload_read_byte, returns_bytes_unsigned_and_keeps_the_sum)
{
	// Through a signed char 0x80 and 0xFF would come back negative; 0x7F is the last value that
	// reads the same either way.
	bytes payload{0x7F, 0x80, 0xFF};
	payload_cursor = payload.data();
	payload_remaining = 3;
	EXPECT_EQ(payload_read_byte(), 0x7F);
	EXPECT_EQ(payload_read_byte(), 0x80);
	EXPECT_EQ(payload_read_byte(), 0xFF);
	EXPECT_EQ(payload_remaining, 0u);
	EXPECT_EQ(payload_cursor, payload.data() + 3);
}

} // namespace
} // namespace quenmar
