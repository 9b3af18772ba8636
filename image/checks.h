// What the image build refuses and warns about: the payload against the room
// below the loader, and the linked memory map against the board's memory.
// Each check returns its findings as messages; empty means nothing to say.
#ifndef QUENMAR_IMAGE_CHECKS_H
#define QUENMAR_IMAGE_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lzma_tool.h"

namespace quenmar::image {

using tool::bytes;

constexpr uint32_t HEADER_SIZE = 13;
constexpr uint32_t PROPERTIES_LIMIT = 225;
constexpr uint32_t KSEG0_BASE = 0x80000000;
constexpr uint64_t KSEG0_END = 0xA0000000;

// "0x01FFF000": at least eight digits, as addresses are written
std::string hex(uint64_t value);

// A kernel that would decode over the running loader.
std::string kernel_refusal(uint64_t kernel_length, uint64_t room);
// A payload without a whole header.
std::string payload_refusal(const bytes& payload);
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
