// A small LZMA writer for streams no compressor makes: a range encoder (the
// mirror of the decoder's arithmetic) and a symbol layer that emits chosen
// literals, matches and reps, tracking what a decoder will have written.
#ifndef QUENMAR_TESTS_DECODER_LZMA_WRITER_H
#define QUENMAR_TESTS_DECODER_LZMA_WRITER_H

#include <cstdint>
#include <vector>

namespace quenmar::test {

using bytes = std::vector<uint8_t>;

struct range_encoder {
	uint64_t low = 0;
	uint32_t range = 0xFFFFFFFF;
	uint8_t cache = 0;
	uint64_t cache_size = 1;
	bytes out;

	void encode_bit(uint32_t& prob, uint32_t bit);
	void encode_direct(uint32_t value, uint32_t bits);
	// Most significant bit first, over tree[1 .. 2^bits - 1].
	void encode_tree(uint32_t* tree, uint32_t bits, uint32_t value);
	// Least significant bit first.
	void encode_tree_reverse(uint32_t* tree, uint32_t bits, uint32_t value);
	// The stream: the bytes so far and the five that flush `low`.
	bytes finish();

private:
	void shift_low();
	void normalize();
};

struct lzma_writer {
	lzma_writer(uint32_t lc, uint32_t lp, uint32_t pb);

	void literal(uint8_t byte);
	// A simple match; rep0 is the distance + 1, count is 2 to 273.
	void match(uint32_t rep0, uint32_t count);
	// A repeated match of a long kind at rep[which], which 0 to 3.
	void rep(int which, uint32_t count);
	void short_rep();
	void end_marker();
	bytes finish() { return rc.finish(); }

	// What a decoder writes for the symbols so far, as long as each was valid.
	bytes data;
	uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;

private:
	void is_match(uint32_t bit);
	void length(uint32_t block, uint32_t count);
	void copy(uint32_t count);

	uint32_t lc, lp, pb;
	std::vector<uint32_t> probs;
	range_encoder rc;
	uint32_t state = 0;
};

// `count` random symbols of every kind, each valid where it stands; the
// same seed gives the same symbols.
void write_random_symbols(lzma_writer& w, uint32_t seed, int count);

} // namespace quenmar::test

#endif
