// What the image build refuses and warns about: the payload against the room
// below the loader, and the linked memory map against the board's memory.
// Each check returns its findings as messages; empty means nothing to say.
#ifndef QUENMAR_IMAGE_CHECKS_H
#define QUENMAR_IMAGE_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/lzma_format.h"
#include "platform/soc.h"
#include "tools/files.h"

namespace quenmar::image {

using tool::bytes;

// "0x01FFF000": at least eight digits, as addresses are written
std::string hex(uint64_t value);

// An empty kernel, or one that would decode over the running loader.
std::string kernel_refusal(uint64_t kernel_length, uint64_t room);
// A payload without a whole header; the image cannot hold one.
std::string header_refusal(const bytes& payload);
// That, or a payload that states a size of 0: what mkpayload refuses.
std::string payload_refusal(const bytes& payload);
// A payload in the standard compressor's form (properties below the limit,
// all 64 size bits set) gets its decoded length written into its header,
// found by liblzma and decoded by the loader's own decoder to exactly that
// length. Refuses data that runs past the room, has no end marker, is
// damaged or empty. Needs a whole header.
std::string state_decoded_size(bytes& payload, uint64_t room);
// Payloads the loader refuses at boot: bad properties, a stated size beyond
// the room, a stream its own decoder fails on. Needs a whole header.
std::vector<std::string> payload_warnings(const bytes& payload, uint64_t room);

// Bytes of the decoder's probability array for a properties byte below 225.
uint64_t probability_array_bytes(uint8_t properties);

struct link_layout {
	uint32_t loader_base;        // the image's first byte, `startup`
	uint32_t variables_start;    // the end of the relocation region
	uint32_t decoder_workspace;  // the start of the probability array
};

// Settings and payloads the loader cannot survive and does not test itself.
std::vector<std::string> link_refusals(const link_layout& layout, const bytes& payload,
                                       uint32_t kernel_address, uint64_t memory_size);

} // namespace quenmar::image

#endif
