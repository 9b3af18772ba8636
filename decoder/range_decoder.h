// The LZMA decoder's probability model and range-decoder primitives.
// Everything here is forced inline: the decoding loop expands each primitive
// in place, with the range decoder's fields in registers. Host tests call the
// same functions one by one.
//
// A primitive that needs an input byte when none is left returns false; its
// caller stops at once, so nothing at or past in_end is read and nothing
// further is decoded or adapted.
#ifndef QUENMAR_DECODER_RANGE_DECODER_H
#define QUENMAR_DECODER_RANGE_DECODER_H

#include <stdint.h>

#include "decoder/decoder.h"
#include "decoder/lzma_format.h"

namespace quenmar {

constexpr uint32_t PROB_BITS = 11;
constexpr uint32_t PROB_SCALE = 1u << PROB_BITS;
constexpr uint32_t PROB_INIT = PROB_SCALE / 2;
constexpr uint32_t MOVE_BITS = 5;
constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t LITERAL_CODER_SIZE = LZMA_LITERAL_CODER_SIZE;
constexpr uint32_t LEN_CODER_SIZE = 514;
constexpr uint32_t MATCH_MIN_LEN = 2;

// First word of each block of the probability array. Sixteen position states
// are reserved whatever pb is.
constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = IsMatch + 12 * 16;
constexpr uint32_t IsRepG0 = IsRep + 12;
constexpr uint32_t IsRepG1 = IsRepG0 + 12;
constexpr uint32_t IsRepG2 = IsRepG1 + 12;
constexpr uint32_t IsRep0Long = IsRepG2 + 12;
constexpr uint32_t PosSlot = IsRep0Long + 12 * 16;
constexpr uint32_t SpecPos = PosSlot + 4 * 64;
constexpr uint32_t Align = SpecPos + 114;
constexpr uint32_t LenCoder = Align + 16;
constexpr uint32_t RepLenCoder = LenCoder + LEN_CODER_SIZE;
constexpr uint32_t Literal = RepLenCoder + LEN_CODER_SIZE;

static_assert(PosSlot == 432 && SpecPos == 688 && LenCoder == 818);

// Words within one length coder block.
namespace len_block {
constexpr uint32_t choice = 0;
constexpr uint32_t choice2 = 1;
constexpr uint32_t low = 2;
constexpr uint32_t mid = low + 16 * 8;
constexpr uint32_t high = mid + 16 * 8;
static_assert(high + 256 == LEN_CODER_SIZE);
} // namespace len_block

static_assert(Literal == LZMA_FIXED_PROBS);

struct range_decoder {
	uint32_t range;
	uint32_t code;
	const uint8_t* in_pos;
	const uint8_t* in_end;
};

// Fills exactly probs_count(lc, lp) words, in ascending order.
[[gnu::always_inline]] inline void probs_init(const decoder_state_record& record)
{
	uint32_t* p = record.probs;
	uint32_t* const end = p + probs_count(record.properties.lc, record.properties.lp);
	do
		*p++ = PROB_INIT;
	while (p != end);
}

[[gnu::always_inline]] inline bool rc_init(range_decoder& rc, const uint8_t* in_buf, uint32_t in_size)
{
	rc.in_pos = in_buf;
	rc.in_end = in_buf + in_size;
	rc.code = 0;
	// The first byte is taken and shifted out again by the four after it.
	for (int i = 0; i < 5; i++) {
		if (rc.in_pos == rc.in_end)
			return false;
		rc.code = (rc.code << 8) | *rc.in_pos++;
	}
	rc.range = 0xFFFFFFFF;
	return true;
}

[[gnu::always_inline]] inline bool rc_normalize(range_decoder& rc)
{
	if (rc.range < RANGE_TOP) {
		if (rc.in_pos == rc.in_end)
			return false;
		rc.range <<= 8;
		rc.code = (rc.code << 8) | *rc.in_pos++;
	}
	return true;
}

// The word at a byte offset from base. Tree walks keep their node as a byte
// offset, four times its index, so that each step's address is a single add.
[[gnu::always_inline]] inline uint32_t& prob_at_byte_offset(uint32_t* base, uintptr_t offset)
{
	return *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + offset);
}

// One bit against prob; zero() or one() runs on the bit's own path, so that
// what a caller does with the bit costs no second branch.
template <typename Zero, typename One>
[[gnu::always_inline]] inline bool rc_bit(range_decoder& rc, uint32_t& prob, Zero zero, One one)
{
	// The normalisation tests range >> PROB_BITS, the bound's own factor,
	// against RANGE_TOP >> PROB_BITS, which is small enough to be an
	// immediate operand: no register holds RANGE_TOP.
	uint32_t r = rc.range >> PROB_BITS;
	if (r < (RANGE_TOP >> PROB_BITS)) {
		if (!rc_normalize(rc))
			return false;
		r = rc.range >> PROB_BITS;
	}
	uint32_t p = prob;
	uint32_t bound = r * p;
	if (rc.code < bound) {
		rc.range = bound;
		// p + ((PROB_SCALE - p) >> MOVE_BITS), as p minus the floor of
		// (p - 2017) / 32: the same value without loading PROB_SCALE.
		prob = p - static_cast<uint32_t>(static_cast<int32_t>(p - (PROB_SCALE - 31)) >> MOVE_BITS);
		zero();
	} else {
		rc.range -= bound;
		rc.code -= bound;
		prob = p - (p >> MOVE_BITS);
		one();
	}
	return true;
}

[[gnu::always_inline]] inline bool rc_decode_bit(range_decoder& rc, uint32_t& prob, uint32_t& bit)
{
	return rc_bit(rc, prob, [&] { bit = 0; }, [&] { bit = 1; });
}

// One step of a tree walk: decodes against the node (a byte offset into the
// tree) and moves it to its child, node = 2 node + 4 bit.
[[gnu::always_inline]] inline bool rc_tree_step(range_decoder& rc, uint32_t* tree, uintptr_t& node)
{
	return rc_bit(rc, prob_at_byte_offset(tree, node), [&] { node <<= 1; },
	              [&] { node = (node << 1) + 4; });
}

// Bits come most significant first; words tree[1] .. tree[2^bits - 1].
[[gnu::always_inline]] inline bool rc_decode_tree(range_decoder& rc, uint32_t* tree, uint32_t bits,
                                                  uint32_t& value)
{
	uintptr_t node = 4;
	const uintptr_t end = uintptr_t{4} << bits;
	do {
		if (!rc_tree_step(rc, tree, node))
			return false;
	} while (node < end);
	value = static_cast<uint32_t>(node >> 2) - (1u << bits);
	return true;
}

// Bits come least significant first, added to value: a distance takes its
// low bits without a register of its own for them.
[[gnu::always_inline]] inline bool rc_add_tree_reverse(range_decoder& rc, uint32_t* tree, uint32_t bits,
                                                       uint32_t& value)
{
	uintptr_t node = 4;
	uint32_t v = value;
	uint32_t step = 1;
	const uint32_t end = 1u << bits;
	do {
		if (!rc_bit(rc, prob_at_byte_offset(tree, node), [&] { node <<= 1; },
		            [&] { node = (node << 1) + 4; v += step; }))
			return false;
		step <<= 1;
	} while (step != end);
	value = v;
	return true;
}

[[gnu::always_inline]] inline bool rc_decode_tree_reverse(range_decoder& rc, uint32_t* tree, uint32_t bits,
                                                          uint32_t& value)
{
	value = 0;
	return rc_add_tree_reverse(rc, tree, bits, value);
}

// Bits at a fixed one half, most significant first. w collects the bits
// inverted (a 0 bit shifts in a 1) below a zero marker that reaches bit 31
// with the last bit, so the loop test is a sign test.
[[gnu::always_inline]] inline bool rc_decode_direct(range_decoder& rc, uint32_t bits, uint32_t& value)
{
	uint32_t w = ~(1u << (31 - bits));
	do {
		// Shifted first, where it fills the normalisation's delay slot.
		w <<= 1;
		if (!rc_normalize(rc))
			return false;
		rc.range >>= 1;
		// Branch-free: half the bits are 1, at random.
		uint32_t zero = rc.code < rc.range;
		rc.code -= rc.range & (zero - 1);
		w += zero;
	} while (static_cast<int32_t>(w) < 0);
	value = ~w & 0x7FFFFFFF;
	return true;
}

// The length index, 0 to 271, from a LenCoder or RepLenCoder block. The
// three-bit trees, by far the most used, are walked without a loop test.
[[gnu::always_inline]] inline bool len_decode(range_decoder& rc, uint32_t* block, uint32_t pos_state,
                                              uint32_t& len)
{
	uint32_t bit;
	if (!rc_decode_bit(rc, block[len_block::choice], bit))
		return false;
	uint32_t* tree = block + len_block::low + 8 * pos_state;
	uint32_t base = 0;
	if (bit != 0) {
		if (!rc_decode_bit(rc, block[len_block::choice2], bit))
			return false;
		if (bit != 0) {
			uint32_t value;
			if (!rc_decode_tree(rc, block + len_block::high, 8, value))
				return false;
			len = 16 + value;
			return true;
		}
		tree = block + len_block::mid + 8 * pos_state;
		base = 8;
	}
	uintptr_t node = 4;
	if (!rc_tree_step(rc, tree, node) || !rc_tree_step(rc, tree, node) || !rc_tree_step(rc, tree, node))
		return false;
	len = base + static_cast<uint32_t>(node >> 2) - 8;
	return true;
}

} // namespace quenmar

#endif
