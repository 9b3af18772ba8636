/*
 * Encodes chosen LZMA symbols into a range-coded stream while building the bytes a decoder should
 * produce from it. Each symbol method picks its probability words from state, position and earlier
 * output, sends the bits through range_encoder, and updates the history. A decoder adapts the same
 * words in the same order, so contexts must be taken before data grows. finish() flushes the
 * encoder and therefore comes last.
 */
#include "tests/decoder/lzma_writer.h"

#include "decoder/range_decoder.h"

#include <cstddef>
#include <random>

namespace quenmar::test {

// Bit 32 of low is a carry into bytes already produced. With cache 0x12, cache_size 3 and low
// 0x134000000, it emits 13 00 00 and keeps 0x34 as the new cache.
void range_encoder::shift_low()
{
	// A byte is final once no carry can reach it; until then 0xFF bytes wait
	// in cache_size.
	if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
		uint8_t carry = static_cast<uint8_t>(low >> 32);
		uint8_t b = cache;
		do {
			out.push_back(static_cast<uint8_t>(b + carry));
			b = 0xFF;
		} while (--cache_size != 0);
		cache = static_cast<uint8_t>(low >> 24);
	}
	cache_size++;
	// The top byte leaves low here because it now sits in cache or is counted as a waiting 0xFF.
	low = (low & 0x00FFFFFF) << 8;
}

void range_encoder::normalize()
{
	while (range < RANGE_TOP) {
		range <<= 8;
		shift_low();
	}
}

void range_encoder::encode_bit(uint32_t& prob, uint32_t bit)
{
	// A 0 takes the lower part of the range, a 1 the rest. prob is the share given to 0, so it
	// rises after a 0 and falls after a 1.
	uint32_t bound = (range >> PROB_BITS) * prob;
	if (bit == 0) {
		range = bound;
		prob += (PROB_SCALE - prob) >> MOVE_BITS;
	} else {
		low += bound;
		range -= bound;
		prob -= prob >> MOVE_BITS;
	}
	normalize();
}

void range_encoder::encode_direct(uint32_t value, uint32_t bits)
{
	while (bits-- != 0) {
		range >>= 1;
		if ((value >> bits) & 1)
			low += range;
		normalize();
	}
}

void range_encoder::encode_tree(uint32_t* tree, uint32_t bits, uint32_t value)
{
	// m is a leading 1 followed by the bits sent so far, which makes it the node index: value 5 in
	// 3 bits visits nodes 1, 3 and 6.
	uint32_t m = 1;
	while (bits-- != 0) {
		uint32_t bit = (value >> bits) & 1;
		encode_bit(tree[m], bit);
		m = (m << 1) + bit;
	}
}

void range_encoder::encode_tree_reverse(uint32_t* tree, uint32_t bits, uint32_t value)
{
	uint32_t m = 1;
	for (uint32_t i = 0; i < bits; i++) {
		uint32_t bit = (value >> i) & 1;
		encode_bit(tree[m], bit);
		m = (m << 1) + bit;
	}
}

bytes range_encoder::finish()
{
	// One shift for the cached byte and four for the 32 bits of low. By the fifth, low is 0, so
	// waiting 0xFF bytes go out too.
	for (int i = 0; i < 5; i++)
		shift_low();
	return out;
}

lzma_writer::lzma_writer(uint32_t lc_, uint32_t lp_, uint32_t pb_)
	: lc(lc_), lp(lp_), pb(pb_), probs(probs_count(lc_, lp_), PROB_INIT)
{
}

void lzma_writer::is_match(uint32_t bit)
{
	uint32_t pos_state = static_cast<uint32_t>(data.size()) & ((1u << pb) - 1);
	rc.encode_bit(probs[IsMatch + state * 16 + pos_state], bit);
}

void lzma_writer::literal(uint8_t byte)
{
	is_match(0);
	uint32_t pos = static_cast<uint32_t>(data.size());
	uint32_t prev = data.empty() ? 0 : data.back();
	// The low lp bits of the position sit above the top lc bits of the previous byte: lc 1, lp 2,
	// position 6 and previous byte 0x80 give (2 << 1) + 1 = 5.
	uint32_t coder = ((pos & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc));
	uint32_t* lit = &probs[Literal + LITERAL_CODER_SIZE * coder];
	uint32_t symbol = 1;
	bool matched = state >= 7;
	// After an invalid match the decoder has stopped; any match byte will do.
	uint32_t match_byte = matched && rep0 <= pos ? data[pos - rep0] : 0;
	for (int i = 7; i >= 0; i--) {
		uint32_t bit = (byte >> i) & 1;
		if (matched) {
			uint32_t match_bit = (match_byte >> i) & 1;
			// After a match, the byte at rep0 predicts this one: the words from 256 serve match
			// bit 0, those from 512 match bit 1. The first differing bit switches to the plain
			// tree for the rest.
			rc.encode_bit(lit[256 + (match_bit << 8) + symbol], bit);
			matched = bit == match_bit;
		} else {
			rc.encode_bit(lit[symbol], bit);
		}
		symbol = (symbol << 1) + bit;
	}
	data.push_back(byte);
	state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

void lzma_writer::length(uint32_t block, uint32_t count)
{
	uint32_t* l = &probs[block];
	uint32_t len = count - MATCH_MIN_LEN;
	// Taken from the position where the symbol starts, so callers must run length() before copy().
	uint32_t pos_state = static_cast<uint32_t>(data.size()) & ((1u << pb) - 1);
	if (len < 8) {
		rc.encode_bit(l[len_block::choice], 0);
		rc.encode_tree(l + len_block::low + 8 * pos_state, 3, len);
	} else if (len < 16) {
		rc.encode_bit(l[len_block::choice], 1);
		rc.encode_bit(l[len_block::choice2], 0);
		rc.encode_tree(l + len_block::mid + 8 * pos_state, 3, len - 8);
	} else {
		rc.encode_bit(l[len_block::choice], 1);
		rc.encode_bit(l[len_block::choice2], 1);
		rc.encode_tree(l + len_block::high, 8, len - 16);
	}
}

void lzma_writer::copy(uint32_t count)
{
	if (rep0 == 0 || rep0 > data.size())
		return;  // the end marker, or the decoder stops with a data error
	// Byte by byte, since source and destination may overlap: after "ab", rep0 2 and count 5
	// append "ababa".
	for (uint32_t i = 0; i < count; i++)
		data.push_back(data[data.size() - rep0]);
}

void lzma_writer::match(uint32_t new_rep0, uint32_t count)
{
	is_match(1);
	rc.encode_bit(probs[IsRep + state], 0);
	length(LenCoder, count);
	uint32_t len = count - MATCH_MIN_LEN;
	uint32_t distance = new_rep0 - 1;
	uint32_t* slot_tree = &probs[PosSlot + 64 * (len < 4 ? len : 3)];
	if (distance < 4) {
		rc.encode_tree(slot_tree, 6, distance);
	} else {
		// Distance 1000 has top bit 9 and the next bit set, so slot 19, 8 extra bits and base 768.
		// The remainder 232 goes out as 14 in 4 direct bits and 8 through Align.
		uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(distance));
		uint32_t slot = 2 * top + ((distance >> (top - 1)) & 1);
		uint32_t num_direct_bits = top - 1;
		uint32_t base = (2 | (slot & 1)) << num_direct_bits;
		rc.encode_tree(slot_tree, 6, slot);
		if (slot < 14) {
			// Trees start at node 1, and this offset packs them without gaps: slot 4 uses word
			// SpecPos, slot 5 begins at SpecPos + 1.
			rc.encode_tree_reverse(&probs[SpecPos + base - slot - 1], num_direct_bits, distance - base);
		} else {
			rc.encode_direct((distance - base) >> 4, num_direct_bits - 4);
			rc.encode_tree_reverse(&probs[Align], 4, (distance - base) & 15);
		}
	}
	rep3 = rep2;
	rep2 = rep1;
	rep1 = rep0;
	rep0 = new_rep0;
	state = state < 7 ? 7 : 10;
	copy(count);
}

void lzma_writer::end_marker()
{
	// rep0 wraps to 0 and the decoder stops; keep the writer's view intact.
	uint32_t reps[4] = {rep0, rep1, rep2, rep3};
	uint32_t saved_state = state;
	std::size_t size = data.size();
	// new_rep0 0 makes the distance wrap to 0xFFFFFFFF, which is slot 63 with all its extra bits
	// set; copy() adds nothing for it.
	match(0, MATCH_MIN_LEN);
	data.resize(size);
	rep0 = reps[0], rep1 = reps[1], rep2 = reps[2], rep3 = reps[3];
	state = saved_state;
}

void lzma_writer::rep(int which, uint32_t count)
{
	is_match(1);
	rc.encode_bit(probs[IsRep + state], 1);
	uint32_t distance;
	if (which == 0) {
		rc.encode_bit(probs[IsRepG0 + state], 0);
		uint32_t pos_state = static_cast<uint32_t>(data.size()) & ((1u << pb) - 1);
		rc.encode_bit(probs[IsRep0Long + state * 16 + pos_state], 1);
		distance = rep0;
	} else {
		// The chosen distance moves to the front and those before it shift back: which 2 turns a,
		// b, c, d into c, a, b, d.
		rc.encode_bit(probs[IsRepG0 + state], 1);
		rc.encode_bit(probs[IsRepG1 + state], which > 1);
		if (which == 1) {
			distance = rep1;
		} else {
			rc.encode_bit(probs[IsRepG2 + state], which > 2);
			if (which == 2) {
				distance = rep2;
			} else {
				distance = rep3;
				rep3 = rep2;
			}
			rep2 = rep1;
		}
		rep1 = rep0;
		rep0 = distance;
	}
	state = state < 7 ? 8 : 11;
	length(RepLenCoder, count);
	copy(count);
}

void lzma_writer::short_rep()
{
	is_match(1);
	rc.encode_bit(probs[IsRep + state], 1);
	rc.encode_bit(probs[IsRepG0 + state], 0);
	uint32_t pos_state = static_cast<uint32_t>(data.size()) & ((1u << pb) - 1);
	rc.encode_bit(probs[IsRep0Long + state * 16 + pos_state], 0);
	state = state < 7 ? 9 : 11;
	if (!data.empty())
		data.push_back(data[data.size() - rep0]);
}

void write_random_symbols(lzma_writer& w, uint32_t seed, int count)
{
	std::mt19937 rng(seed);
	for (int i = 0; i < count; i++) {
		uint32_t pos = static_cast<uint32_t>(w.data.size());
		// Literals alone until 8 bytes exist, so the modulo by pos and the initial reps of 1 are
		// valid. Later distances stay valid because data only grows.
		uint32_t kind = pos < 8 ? 0 : rng() % 8;
		uint32_t length = MATCH_MIN_LEN + (rng() % 4 ? rng() % 16 : rng() % 272);
		switch (kind) {
		case 0:
		case 1:
			w.literal(static_cast<uint8_t>(rng() % 2 ? rng() : 0x80 + rng() % 0x80));
			break;
		case 2:  // a literal equal to its match byte
			w.literal(w.data[pos - w.rep0]);
			break;
		case 3:
			w.match(1 + rng() % pos, length);
			break;
		case 4:
			w.short_rep();
			break;
		default:
			w.rep(static_cast<int>(kind - 4), length);
			break;
		}
	}
}

} // namespace quenmar::test
