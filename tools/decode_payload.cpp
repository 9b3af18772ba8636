/*
 * Runs the loader's own header reader and stream decoder over a payload in host memory. The header
 * must come first: it moves the global cursor and sets the properties and kernel_size that the
 * stream decode and the size limit use. As this state is global, two decodes must not overlap.
 */
#include "tools/decode_payload.h"

#include <vector>

namespace quenmar::tool {

static decode_result read_header(const bytes& payload)
{
	payload_cursor = payload.data();
	payload_remaining = static_cast<uint32_t>(payload.size());
	return payload_read_header();
}

// The stream after the header that read_header read.
static decode_result decode_stream(uint8_t* out, uint32_t out_size)
{
	// Sized from the header's properties and freed on return, so each decode sets the pointer
	// anew.
	std::vector<uint32_t> probs(probs_count(decoder_state.properties.lc, decoder_state.properties.lp));
	decoder_state.probs = probs.data();
	return payload_decode(&decoder_state, payload_cursor, payload_remaining, out, out_size);
}

decoded_payload decode_payload(const bytes& payload, uint32_t out_size, uint8_t fill, bool up_to_stated_size)
{
	// A copy, since the caller's vector may have room past its end.
	const bytes in(payload);
	// Braced initialisers are evaluated from left to right, so the header is read before the
	// properties and kernel_size are copied.
	decoded_payload d{read_header(in), decoder_state.properties, kernel_size, {}};
	if (up_to_stated_size && kernel_size < out_size)
		out_size = kernel_size;
	d.out.assign(out_size, fill);
	if (d.result == DECODE_OK)
		d.result = decode_stream(d.out.data(), out_size);
	return d;
}

decode_result decode_payload_into(const bytes& payload, uint8_t* out, uint32_t out_size)
{
	const decode_result header = read_header(payload);
	return header != DECODE_OK ? header : decode_stream(out, out_size);
}

} // namespace quenmar::tool
