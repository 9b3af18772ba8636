// The decoder's interface: the payload's byte reader, its 13-byte LZMA header and the decoder.
#ifndef QUENMAR_DECODER_DECODER_H
#define QUENMAR_DECODER_DECODER_H

#include <stdint.h>

#include "decoder/lzma_format.h"

namespace quenmar {

enum decode_result : uint32_t {
	DECODE_OK = 0,
	DECODE_DATA_ERROR = 1,
};

struct decoder_state_record {
	lzma_properties properties;
	uint32_t* probs;
};

// Four of the eight variable words; the link map places them on the target.
extern "C" {
extern uint32_t payload_remaining;
extern const uint8_t* payload_cursor;
extern decoder_state_record decoder_state;
extern uint32_t kernel_size;
}

uint8_t payload_read_byte();
decode_result payload_read_header();
decode_result payload_decode(const decoder_state_record* state, const uint8_t* in_buf, uint32_t in_size,
                             uint8_t* out_buf, uint32_t out_size);

} // namespace quenmar

#endif
