// The payload's byte reader and its 13-byte LZMA header.
#include "decoder/payload.h"

namespace quenmar {

// No end test: the payload always holds its 13 header bytes, and nothing
// but the header reader calls this.
uint8_t payload_read_byte()
{
	payload_remaining--;
	return *payload_cursor++;
}

decode_result payload_read_header()
{
	// Properties byte and dictionary size; the dictionary size means nothing
	// here, since the output buffer is the whole dictionary.
	uint8_t properties[5];
	for (uint8_t& b : properties)
		b = payload_read_byte();

	uint32_t size = 0;
	for (uint32_t shift = 0; shift < 32; shift += 8)
		size |= static_cast<uint32_t>(payload_read_byte()) << shift;
	kernel_size = size;

	// Bits 32 to 63 of the decoded size.
	for (int i = 0; i < 4; i++)
		payload_read_byte();

	uint32_t d = properties[0];
	if (d >= 9 * 5 * 5)
		return DECODE_DATA_ERROR;
	decoder_state.pb = d / 45;
	decoder_state.lp = (d % 45) / 9;
	decoder_state.lc = d % 9;
	return DECODE_OK;
}

} // namespace quenmar
