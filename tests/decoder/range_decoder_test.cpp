/*
 * Tests the range decoder from its setup up to length decoding. Boundary cases set range and code
 * by hand; the others encode known bits with range_encoder and decode them back through a stream.
 * Where a test also cares which probability words were used, it starts them all at PROB_INIT and
 * looks for those that moved. A stream needs a successful init() before its rc is used.
 */
#include "decoder/range_decoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/decoder/lzma_writer.h"

namespace quenmar {
namespace {

using test::bytes;
using test::range_encoder;

// The decoder over an exact-size heap copy of the stream.
struct stream {
	explicit stream(bytes b) : data(std::move(b)) {}
	// rc keeps pointers into data, so a stream must not be copied or have its data changed after
	// this.
	bool init() { return rc_init(rc, data.data(), static_cast<uint32_t>(data.size())); }
	bytes data;
	range_decoder rc{};
};

// One adaptation always moves a word off PROB_INIT, so a node visited once shows up here. A word
// that moved away and came back would not, which is why the tests using this code each node at
// most once.
std::set<uint32_t> changed_words(const std::vector<uint32_t>& words)
{
	std::set<uint32_t> changed;
	for (uint32_t i = 0; i < words.size(); i++)
		if (words[i] != PROB_INIT)
			changed.insert(i);
	return changed;
}

TEST(probs_init, fills_exactly_the_words_lc_and_lp_call_for)
{
	struct {
		uint32_t lc, lp, count;
	} const cases[] = {{0, 0, 2614}, {1, 2, 7990}, {3, 0, 7990}, {8, 4, 3147574}};
	// The counts are 1846 + 768 * 2^(lc + lp): 1846 + 768 * 8 = 7990 for a sum of 3, however it is
	// split between lc and lp.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.count);
		ASSERT_EQ(probs_count(c.lc, c.lp), c.count);
		// The extra word is a guard: it must keep its pattern, or probs_init ran past the count.
		std::vector<uint32_t> words(c.count + 1, 0xDEADBEEF);
		decoder_state_record record{c.lc, c.lp, 4, words.data()};
		probs_init(record);
		for (uint32_t i = 0; i < c.count; i++)
			ASSERT_EQ(words[i], PROB_INIT) << "word " << i;
		EXPECT_EQ(words[c.count], 0xDEADBEEF);
	}
}

TEST(rc_init, needs_five_bytes_and_reads_no_more)
{
	for (size_t n = 0; n < 5; n++) {
		stream s(bytes(n, 0));
		EXPECT_FALSE(s.init()) << n << " bytes";
	}
	// The first byte is skipped whatever its value; code comes from the next four, most
	// significant first.
	for (uint8_t first : {0x00, 0xAB}) {
		stream s({first, 0x01, 0x02, 0x03, 0x04});
		ASSERT_TRUE(s.init());
		EXPECT_EQ(s.rc.code, 0x01020304u);
		EXPECT_EQ(s.rc.range, 0xFFFFFFFFu);
		EXPECT_EQ(s.rc.in_pos, s.rc.in_end);
		EXPECT_EQ(s.rc.in_end, s.data.data() + 5);
		// Range is full: no byte is needed, so the end of input is no error.
		EXPECT_TRUE(rc_normalize(s.rc));
		EXPECT_EQ(s.rc.in_pos, s.rc.in_end);
	}
}

TEST(rc_normalize, takes_a_byte_only_below_range_top)
{
	stream s({0, 0, 0, 0, 0, 0x5A});
	ASSERT_TRUE(s.init());
	// The limit itself is still wide enough, so the waiting 0x5A must not be consumed yet.
	s.rc.range = RANGE_TOP;
	EXPECT_TRUE(rc_normalize(s.rc));
	EXPECT_EQ(s.rc.range, RANGE_TOP);

	// One below the limit, range and code both move up 8 bits and the new byte fills the gap:
	// 0x00123456 becomes 0x1234565A.
	s.rc.range = RANGE_TOP - 1;
	s.rc.code = 0x00123456;
	EXPECT_TRUE(rc_normalize(s.rc));
	EXPECT_EQ(s.rc.range, (RANGE_TOP - 1) << 8);
	EXPECT_EQ(s.rc.code, 0x1234565Au);
	EXPECT_EQ(s.rc.in_pos, s.rc.in_end);

	// Out of input: it fails and changes nothing.
	s.rc.range = RANGE_TOP - 1;
	range_decoder before = s.rc;
	EXPECT_FALSE(rc_normalize(s.rc));
	EXPECT_EQ(s.rc.range, before.range);
	EXPECT_EQ(s.rc.code, before.code);
	EXPECT_EQ(s.rc.in_pos, before.in_pos);
}

TEST(rc_decode_bit, code_equal_to_bound_is_a_one)
{
	stream s(bytes(5, 0));
	ASSERT_TRUE(s.init());
	s.rc.range = 0x80000000;
	// Exactly the bound, the smallest code that means 1. The 1 subtracts the bound, leaving code
	// 0, and prob drops from 1000 to 969.
	s.rc.code = (0x80000000u >> PROB_BITS) * 1000;
	uint32_t prob = 1000, bit = 7;
	ASSERT_TRUE(rc_decode_bit(s.rc, prob, bit));
	EXPECT_EQ(bit, 1u);
	EXPECT_EQ(s.rc.code, 0u);
	EXPECT_EQ(s.rc.range, 0x80000000u - (0x80000000u >> PROB_BITS) * 1000);
	EXPECT_EQ(prob, 1000u - (1000u >> MOVE_BITS));

	s.rc.range = 0x80000000;
	// One less is the largest code that means 0: range shrinks to the bound and prob rises from
	// 1000 to 1032.
	s.rc.code = (0x80000000u >> PROB_BITS) * 1000 - 1;
	prob = 1000;
	ASSERT_TRUE(rc_decode_bit(s.rc, prob, bit));
	EXPECT_EQ(bit, 0u);
	EXPECT_EQ(s.rc.range, (0x80000000u >> PROB_BITS) * 1000);
	EXPECT_EQ(prob, 1000u + ((PROB_SCALE - 1000u) >> MOVE_BITS));
}

TEST(rc_decode_bit, adapts_to_the_bounds_in_127_bits)
{
	for (uint32_t value : {0u, 1u}) {
		SCOPED_TRACE(value);
		range_encoder enc;
		uint32_t enc_prob = PROB_INIT;
		for (int i = 0; i < 200; i++)
			enc.encode_bit(enc_prob, value);
		stream s(enc.finish());
		ASSERT_TRUE(s.init());
		uint32_t prob = PROB_INIT;
		for (int i = 1; i <= 200; i++) {
			uint32_t bit;
			ASSERT_TRUE(rc_decode_bit(s.rc, prob, bit));
			ASSERT_EQ(bit, value);
			// Adaptation stops once the shifted step is 0, which happens 31 away from either end
			// of the scale. Checking bit 126 as well pins the exact step at which it gets there.
			if (i == 126) {
				EXPECT_NE(prob, value ? 31u : 2017u);
			}
			if (i >= 127) {
				ASSERT_EQ(prob, value ? 31u : 2017u) << "after " << i << " bits";
			}
		}
	}
}

TEST(rc_decode_direct, decodes_fixed_half_bits)
{
	stream s(bytes(5, 0));
	ASSERT_TRUE(s.init());
	// Halving gives 0x40000000, equal to code, so this too is the smallest code that reads as 1.
	s.rc.range = 0x80000000;
	s.rc.code = 0x40000000;
	uint32_t v;
	ASSERT_TRUE(rc_decode_direct(s.rc, 1, v));
	EXPECT_EQ(v, 1u);
	EXPECT_EQ(s.rc.code, 0u);

	range_encoder enc;
	// 26 is the most direct bits a distance needs: slot 63 has 30 extra bits and the last 4 go
	// through Align. Three values in a row show that each call takes exactly its own bits.
	enc.encode_direct(0x2ABCDEF, 26);
	enc.encode_direct(0x1, 2);
	enc.encode_direct(0x3FFFFFF, 26);
	stream t(enc.finish());
	ASSERT_TRUE(t.init());
	ASSERT_TRUE(rc_decode_direct(t.rc, 26, v));
	EXPECT_EQ(v, 0x2ABCDEFu);
	ASSERT_TRUE(rc_decode_direct(t.rc, 2, v));
	EXPECT_EQ(v, 1u);
	ASSERT_TRUE(rc_decode_direct(t.rc, 26, v));
	EXPECT_EQ(v, 0x3FFFFFFu);
}

TEST(rc_decode_tree, walks_from_the_origin_most_significant_first)
{
	// Bits 1, 0, 0 at the nodes 1, 3, 6 of a 3-bit tree.
	std::vector<uint32_t> enc_tree(8, PROB_INIT), tree(8, PROB_INIT);
	range_encoder enc;
	enc.encode_bit(enc_tree[1], 1);
	enc.encode_bit(enc_tree[3], 0);
	enc.encode_bit(enc_tree[6], 0);
	stream s(enc.finish());
	ASSERT_TRUE(s.init());
	uint32_t v;
	ASSERT_TRUE(rc_decode_tree(s.rc, tree.data(), 3, v));
	EXPECT_EQ(v, 4u);
	// Equal trees mean the decoder adapted each word just as the encoder did, not merely that it
	// found the right value.
	EXPECT_EQ(tree, enc_tree);
	EXPECT_EQ(changed_words(tree), (std::set<uint32_t>{1, 3, 6}));
}

TEST(rc_decode_tree_reverse, first_bit_is_bit_zero)
{
	// Bits 1, 0, 0, 0 over the nodes 1, 3, 6, 12 of Align.
	std::vector<uint32_t> enc_probs(probs_count(0, 0), PROB_INIT), probs(enc_probs);
	range_encoder enc;
	enc.encode_bit(enc_probs[Align + 1], 1);
	enc.encode_bit(enc_probs[Align + 3], 0);
	enc.encode_bit(enc_probs[Align + 6], 0);
	enc.encode_bit(enc_probs[Align + 12], 0);
	stream s(enc.finish());
	ASSERT_TRUE(s.init());
	uint32_t v;
	ASSERT_TRUE(rc_decode_tree_reverse(s.rc, &probs[Align], 4, v));
	// The first bit read lands in bit 0; read most significant first, the same bits would give 8.
	EXPECT_EQ(v, 1u);
	EXPECT_EQ(changed_words(probs), (std::set<uint32_t>{Align + 1, Align + 3, Align + 6, Align + 12}));
}

TEST(len_decode, three_ranges_and_their_trees)
{
	// bits is the number of words a length touches: one choice and 3 tree bits make 4, two choices
	// and 3 make 5, two choices and 8 make 10. Lengths of 16 and up share one tree for every
	// pos_state, so both of those cases start at high.
	struct {
		uint32_t len, pos_state;
		uint32_t first, words;  // the changed words: choice(s), then a tree region
		size_t bits;
	} const cases[] = {
		{0, 0, len_block::low, 8, 4},
		{7, 15, len_block::low + 8 * 15, 8, 4},
		{8, 3, len_block::mid + 8 * 3, 8, 5},
		{15, 15, len_block::mid + 8 * 15, 8, 5},
		{16, 0, len_block::high, 256, 10},
		{271, 9, len_block::high, 256, 10},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.len);
		std::vector<uint32_t> enc_block(LEN_CODER_SIZE, PROB_INIT), block(enc_block);
		range_encoder enc;
		if (c.len < 8) {
			enc.encode_bit(enc_block[len_block::choice], 0);
			enc.encode_tree(&enc_block[c.first], 3, c.len);
		} else if (c.len < 16) {
			enc.encode_bit(enc_block[len_block::choice], 1);
			enc.encode_bit(enc_block[len_block::choice2], 0);
			enc.encode_tree(&enc_block[c.first], 3, c.len - 8);
		} else {
			enc.encode_bit(enc_block[len_block::choice], 1);
			enc.encode_bit(enc_block[len_block::choice2], 1);
			enc.encode_tree(&enc_block[c.first], 8, c.len - 16);
		}
		stream s(enc.finish());
		ASSERT_TRUE(s.init());
		uint32_t len;
		ASSERT_TRUE(len_decode(s.rc, block.data(), c.pos_state, len));
		EXPECT_EQ(len, c.len);
		std::set<uint32_t> changed = changed_words(block);
		EXPECT_EQ(changed.size(), c.bits);
		EXPECT_EQ(changed.count(len_block::choice), 1u);
		EXPECT_EQ(changed.count(len_block::choice2), c.bits > 4 ? 1u : 0u);
		for (uint32_t w : changed) {
			if (w > len_block::choice2) {
				// Strictly above first, because trees begin at node 1 and their word 0 stays
				// unused.
				EXPECT_TRUE(w > c.first && w < c.first + c.words) << "word " << w;
			}
		}
	}
}

TEST(primitives, fail_at_the_end_of_input_without_adapting)
{
	// Range below the top with no byte left: each primitive stops before
	// its first bit and leaves every word as it was.
	stream s(bytes(5, 0));
	ASSERT_TRUE(s.init());
	// init() has consumed all five bytes, so normalisation is due and cannot be done. A failed
	// call leaves the decoder unchanged, so one stream serves all five calls.
	s.rc.range = RANGE_TOP - 1;
	std::vector<uint32_t> words(LEN_CODER_SIZE, PROB_INIT);
	uint32_t v = 0;
	EXPECT_FALSE(rc_decode_bit(s.rc, words[0], v));
	EXPECT_FALSE(rc_decode_tree(s.rc, words.data(), 8, v));
	EXPECT_FALSE(rc_decode_tree_reverse(s.rc, words.data(), 4, v));
	EXPECT_FALSE(rc_decode_direct(s.rc, 26, v));
	EXPECT_FALSE(len_decode(s.rc, words.data(), 0, v));
	EXPECT_TRUE(changed_words(words).empty());
	EXPECT_EQ(s.rc.in_pos, s.rc.in_end);
}

} // namespace
} // namespace quenmar
