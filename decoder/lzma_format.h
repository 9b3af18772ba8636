// The LZMA payload format's own facts, shared by the loader's decoder and
// the host tools: the 13-byte header, the properties byte and the size of
// the probability array it calls for.
#ifndef QUENMAR_DECODER_LZMA_FORMAT_H
#define QUENMAR_DECODER_LZMA_FORMAT_H

#include <stdint.h>

namespace quenmar {

// Properties byte, 32-bit dictionary size, 64-bit decoded size.
constexpr uint32_t LZMA_HEADER_SIZE = 13;
constexpr uint32_t LZMA_SIZE_OFFSET = 5;
// The properties byte is (pb * 5 + lp) * 9 + lc with lc < 9, lp < 5, pb < 5.
constexpr uint32_t LZMA_PROPERTIES_LIMIT = 9 * 5 * 5;

constexpr uint32_t lzma_lc(uint32_t properties) { return properties % 9; }
constexpr uint32_t lzma_lp(uint32_t properties) { return properties % 45 / 9; }
constexpr uint32_t lzma_pb(uint32_t properties) { return properties / 45; }

// The properties byte split, as the decoder's record and the host tools hold it.
struct lzma_properties {
	uint32_t lc, lp, pb;
};

constexpr lzma_properties lzma_split_properties(uint32_t properties)
{
	return {lzma_lc(properties), lzma_lp(properties), lzma_pb(properties)};
}
constexpr uint8_t lzma_properties_byte(const lzma_properties& p)
{
	return static_cast<uint8_t>((p.pb * 5 + p.lp) * 9 + p.lc);
}

// Words of the probability array: 1846 for the fixed blocks, then one
// 768-word literal coder for each of the 2^(lc + lp) literal contexts.
constexpr uint32_t LZMA_FIXED_PROBS = 1846;
constexpr uint32_t LZMA_LITERAL_CODER_SIZE = 768;
constexpr uint32_t probs_count(uint32_t lc, uint32_t lp)
{
	return LZMA_FIXED_PROBS + (LZMA_LITERAL_CODER_SIZE << (lc + lp));
}

} // namespace quenmar

#endif
