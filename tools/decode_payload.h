// The loader's main sequence over a payload, on the host, with the loader's
// own decoder: for the decoder tests, the fuzzer, the benchmark and the image
// checks.
#ifndef QUENMAR_TOOLS_DECODE_PAYLOAD_H
#define QUENMAR_TOOLS_DECODE_PAYLOAD_H

#include <cstdint>

#include "decoder/decoder.h"
#include "tools/files.h"  // bytes

namespace quenmar::tool {

struct decoded_payload {
	decode_result result;        // the header's, or after a good header the stream's
	lzma_properties properties;  // from a good header
	uint32_t stated_size;        // the low half of the header's size: what the loader decodes
	bytes out;
};

// The header through the loader's reader, a probability array of the size it
// calls for, then the stream, into out_size bytes that start as `fill`; with
// up_to_stated_size, into no more than the header states. The input, the
// output and the array are exact-size heap blocks, so under ASan any access
// outside them stops the run. The payload must hold its 13 header bytes.
decoded_payload decode_payload(const bytes& payload, uint32_t out_size, uint8_t fill = 0,
                               bool up_to_stated_size = false);
// The same into out, of out_size bytes, with no copy and no fill: what the
// benchmark times is the decoder alone.
decode_result decode_payload_into(const bytes& payload, uint8_t* out, uint32_t out_size);

} // namespace quenmar::tool

#endif
