// The payload's byte reader and its LZMA header.
#include "decoder/decoder.h"
#include "decoder/lzma_format.h"

namespace quenmar {

// No end test: the payload always holds its header bytes, and nothing but
// the header reader calls this.
uint8_t payload_read_byte()
{
	payload_remaining--;
	return *payload_cursor++;
}

decode_result payload_read_header()
{
	// Properties byte and dictionary size; the dictionary size means nothing
	// here, since the output buffer is the whole dictionary.
	uint8_t properties[LZMA_SIZE_OFFSET];
	for (uint8_t& b : properties)
		b = payload_read_byte();

	uint32_t size = 0;
	for (uint32_t shift = 0; shift < 32; shift += 8)
		size |= static_cast<uint32_t>(payload_read_byte()) << shift;
	kernel_size = size;

	// Bits 32 to 63 of the decoded size.
	for (uint32_t i = LZMA_SIZE_OFFSET + 4; i < LZMA_HEADER_SIZE; i++)
		payload_read_byte();

	const uint32_t d = properties[0];
	if (d >= LZMA_PROPERTIES_LIMIT)
		return DECODE_DATA_ERROR;
	decoder_state.properties.pb = lzma_pb(d);
	decoder_state.properties.lp = lzma_lp(d);
	decoder_state.properties.lc = lzma_lc(d);
	return DECODE_OK;
}

} // namespace quenmar
