// The LZMA decoding loop. The output buffer is the dictionary: every match
// copies from bytes this call has already written, back to out_buf[0].
#include "decoder/decoder.h"
#include "decoder/range_decoder.h"

namespace quenmar {

decode_result payload_decode(const decoder_state_record* record, const uint8_t* in_buf, uint32_t in_size,
                             uint8_t* out_buf, uint32_t out_size)
{
	const uint32_t lc = record->properties.lc;
	const uint32_t literal_pos_mask = (1u << record->properties.lp) - 1;
	// The literal coder, ((pos & literal_pos_mask) << lc) + (previous_byte
	// >> (8 - lc)), taken as one field of (pos << 8) | previous_byte.
	const uint32_t literal_mask = (literal_pos_mask << 8) | 0xFF;
	const uint32_t literal_shift = 8 - lc;
	const uint32_t pos_state_mask = (1u << record->properties.pb) - 1;
	uint32_t* const probs = record->probs;
	probs_init(*record);

	range_decoder rc;
	if (!rc_init(rc, in_buf, in_size))
		return DECODE_DATA_ERROR;

	// The state times 16, its row in IsMatch and IsRep0Long: the most used
	// index costs no shift. The states:
	//   0 to 6   the last symbol was a literal
	//   7 or 10  a simple match, after a literal (state below 7) or not
	//   8 or 11  a long rep, likewise
	//   9 or 11  a short rep, likewise
	// A literal takes states 0 to 3 to 0, 4 to 9 down by 3, 10 and 11 down
	// by 6.
	uint32_t state_row = 0;
	uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
	uint32_t previous_byte = 0;
	uint32_t pos = 0;

	while (pos < out_size) {
		const uint32_t pos_state = pos & pos_state_mask;
		uint32_t bit;
		if (!rc_decode_bit(rc, probs[IsMatch + state_row + pos_state], bit))
			return DECODE_DATA_ERROR;

		if (bit == 0) {
			uint32_t* lit = probs + Literal +
			                LITERAL_CODER_SIZE * ((((pos << 8) | previous_byte) & literal_mask) >> literal_shift);
			// The tree node as a byte offset (prob_at_byte_offset): node 1 is
			// at 4, and the byte is complete once the node reaches 256 * 4.
			uintptr_t node = 4;
			if (state_row < 7 * 16) {
				state_row = state_row < 4 * 16 ? 0 : state_row - 3 * 16;
			} else {
				state_row = state_row < 10 * 16 ? state_row - 3 * 16 : state_row - 6 * 16;
				// Against the byte at rep0 until the first bit that differs:
				// the node of the tree at lit + 256 while the match bit is 0,
				// of the one at lit + 512 while it is 1. The match bit is
				// taken at bit 10, 256 words as a byte offset, held pointer-sized
				// so that no address needs it widened.
				uint32_t* const matched = lit + 256;
				uintptr_t match_byte = static_cast<uintptr_t>(out_buf[pos - rep0]) << 3;
				for (;;) {
					const uintptr_t match_bit = match_byte & 0x400;
					match_byte <<= 1;
					uintptr_t differs;
					if (!rc_bit(
						    rc, prob_at_byte_offset(matched, match_bit + node),
						    [&] {
							    node <<= 1;
							    differs = match_bit;
						    },
						    [&] {
							    node = (node << 1) + 4;
							    differs = match_bit ^ 0x400;
						    }))
						return DECODE_DATA_ERROR;
					if (node >= 256 * 4)
						goto byte_done;
					if (differs != 0)
						break;
				}
				// The rest of the byte in the plain tree's loop, entered
				// at the half that leaves an even count of bits: node holds
				// 1 + the bits so far below its top bit, from bit 2 up.
				if ((__builtin_clz(static_cast<uint32_t>(node)) & 1) == 0)
					goto second_bit;
				goto pass_end;
			}
			// The plain tree, two bits to a pass.
			do {
				if (!rc_tree_step(rc, lit, node))
					return DECODE_DATA_ERROR;
			second_bit:
				if (!rc_tree_step(rc, lit, node))
					return DECODE_DATA_ERROR;
			pass_end:;
			} while (node < 256 * 4);
		byte_done:
			previous_byte = static_cast<uint32_t>(node >> 2) & 0xFF;
			out_buf[pos++] = static_cast<uint8_t>(previous_byte);
			continue;
		}

		const uint32_t state = state_row >> 4;
		if (!rc_decode_bit(rc, probs[IsRep + state], bit))
			return DECODE_DATA_ERROR;
		const bool simple = bit == 0;
		uint32_t* len_coder;
		if (simple) {
			rep3 = rep2;
			rep2 = rep1;
			rep1 = rep0;
			len_coder = probs + LenCoder;
			// Also set before an end marker, after which nothing reads it.
			state_row = state < 7 ? 7 * 16 : 10 * 16;
		} else {
			if (!rc_decode_bit(rc, probs[IsRepG0 + state], bit))
				return DECODE_DATA_ERROR;
			if (bit == 0) {
				if (!rc_decode_bit(rc, probs[IsRep0Long + state_row + pos_state], bit))
					return DECODE_DATA_ERROR;
				if (bit == 0) {
					// Short rep: one byte at rep0, which every earlier
					// pass has checked against pos.
					if (pos == 0)
						return DECODE_DATA_ERROR;
					state_row = state < 7 ? 9 * 16 : 11 * 16;
					previous_byte = out_buf[pos - rep0];
					out_buf[pos++] = static_cast<uint8_t>(previous_byte);
					continue;
				}
			} else {
				// IsRepG1 and IsRepG2 share one expansion of the bit
				// decoder: pass 0 decodes IsRepG1[state], pass 1
				// IsRepG2[state], the block after it. A 0 on pass 0 takes
				// rep1, on pass 1 rep2; a 1 on pass 1 takes rep3.
				uint32_t distance = rep1;
				for (uint32_t i = 0;; i++) {
					if (!rc_decode_bit(rc, probs[IsRepG1 + (IsRepG2 - IsRepG1) * i + state], bit))
						return DECODE_DATA_ERROR;
					if (bit == 0)
						break;
					if (i != 0) {
						const uint32_t t = rep3;
						rep3 = distance;
						distance = t;
						break;
					}
					const uint32_t t = rep2;
					rep2 = distance;
					distance = t;
				}
				rep1 = rep0;
				rep0 = distance;
			}
			len_coder = probs + RepLenCoder;
			state_row = state < 7 ? 8 * 16 : 11 * 16;
		}

		uint32_t len;
		if (!len_decode(rc, len_coder, pos_state, len))
			return DECODE_DATA_ERROR;

		if (simple) {
			const uint32_t len_to_pos_state = len < 4 ? len : 3;
			// The six bits, two to a pass.
			uint32_t* const slot_tree = probs + PosSlot + 64 * len_to_pos_state;
			uintptr_t node = 4;
			do {
				if (!rc_tree_step(rc, slot_tree, node) || !rc_tree_step(rc, slot_tree, node))
					return DECODE_DATA_ERROR;
			} while (node < 64 * 4);
			const uint32_t pos_slot = static_cast<uint32_t>(node >> 2) - 64;
			uint32_t distance = pos_slot;
			if (pos_slot >= 4) {
				const uint32_t num_direct_bits = (pos_slot >> 1) - 1;
				distance = (2 | (pos_slot & 1)) << num_direct_bits;
				uint32_t* tree;
				uint32_t tree_bits;
				if (pos_slot < 14) {
					tree = probs + SpecPos + distance - pos_slot - 1;
					tree_bits = num_direct_bits;
				} else {
					uint32_t direct;
					if (!rc_decode_direct(rc, num_direct_bits - 4, direct))
						return DECODE_DATA_ERROR;
					distance += direct << 4;
					tree = probs + Align;
					tree_bits = 4;
				}
				if (!rc_add_tree_reverse(rc, tree, tree_bits, distance))
					return DECODE_DATA_ERROR;
			}
			rep0 = distance + 1;
			if (rep0 == 0)
				break;  // the end marker
		}

		// Byte by byte, four to a pass: source and destination overlap
		// whenever rep0 is below the count. pos < out_size here, so at
		// least one byte goes.
		if (rep0 > pos)
			return DECODE_DATA_ERROR;
		uint32_t count = len + MATCH_MIN_LEN;
		if (count > out_size - pos)
			count = out_size - pos;
		uint8_t* dst = out_buf + pos;
		const uint8_t* src = dst - rep0;
		// The loop ends on src, dst[-1] after it is the last byte: one end
		// pointer to set up.
		const uint8_t* const src_end = src + count;
		pos += count;
		if (count & 1)
			*dst++ = *src++;
		if (count & 2) {
			dst[0] = src[0];
			dst[1] = src[1];
			dst += 2;
			src += 2;
		}
		while (src != src_end) {
			dst[0] = src[0];
			dst[1] = src[1];
			dst[2] = src[2];
			dst[3] = src[3];
			dst += 4;
			src += 4;
		}
		previous_byte = dst[-1];
	}

	// One more normalisation, as before any further bit: a stream that ends
	// while range still wants a byte is cut short. The byte is not used.
	if (!rc_normalize(rc))
		return DECODE_DATA_ERROR;
	return DECODE_OK;
}

} // namespace quenmar
