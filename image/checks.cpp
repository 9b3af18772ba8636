#include "image/checks.h"

#include <cinttypes>
#include <cstdio>

#include "decoder/payload.h"
#include "decoder/range_decoder.h"

namespace quenmar::image {

std::string hex(uint64_t value)
{
	char text[24];
	std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
	return text;
}

static std::string bytes_count(uint64_t n)
{
	return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string kernel_refusal(uint64_t kernel_length, uint64_t room)
{
	if (kernel_length <= room)
		return {};
	return "the kernel is " + bytes_count(kernel_length) + ", " + bytes_count(kernel_length - room) +
	       " too long for the room of " + bytes_count(room) + " (" + hex(room) +
	       ") from KERNEL_ADDRESS up to LOADER_BASE: it would decode over the running loader";
}

std::string payload_refusal(const bytes& payload)
{
	if (payload.size() >= HEADER_SIZE)
		return {};
	return "the payload is " + bytes_count(payload.size()) + ", shorter than the 13-byte LZMA header";
}

uint64_t probability_array_bytes(uint8_t properties)
{
	const tool::lzma_properties p = tool::lzma_split_properties(properties);
	return 4 * uint64_t(probs_count(p.lc, p.lp));
}

std::vector<std::string> payload_warnings(const bytes& payload, uint64_t room)
{
	std::vector<std::string> warnings;
	const uint8_t properties = payload[0];
	if (properties >= PROPERTIES_LIMIT) {
		warnings.push_back("the properties byte is " + std::to_string(properties) +
		                   ", not below 225: the loader will refuse the payload at boot");
		return warnings;
	}

	// The loader takes the low half of the size field as the kernel's size.
	const uint64_t size64 = tool::lzma_stated_size(payload);
	const uint32_t size = uint32_t(size64);
	if (size64 == UINT64_MAX)
		warnings.push_back("the header gives the unknown size (all 64 bits set), which the loader reads as " +
		                   bytes_count(size) + " (" + hex(size) + "), beyond the room of " + bytes_count(room) +
		                   " (" + hex(room) + ") below the loader: the loader will refuse the payload at boot");
	else if (size > room)
		warnings.push_back("the header gives a size of " + bytes_count(size) + " (" + hex(size) + "), " +
		                   bytes_count(size - room) + " beyond the room of " + bytes_count(room) + " (" +
		                   hex(room) + ") below the loader: the loader will refuse the payload at boot");

	// The loader's own decoder over the stream, with the output that the
	// room allows, finds what the boot would.
	const tool::lzma_properties p = tool::lzma_split_properties(properties);
	std::vector<uint32_t> probs(probs_count(p.lc, p.lp));
	const uint32_t out_size = uint32_t(size < room ? size : room);
	bytes out(out_size + 1);  // never empty, so the decoder gets a real address
	const decoder_state_record state{p.lc, p.lp, p.pb, probs.data()};
	if (payload_decode(&state, payload.data() + HEADER_SIZE, uint32_t(payload.size() - HEADER_SIZE),
	                   out.data(), out_size) != DECODE_OK)
		warnings.push_back("the stream is damaged: the loader's decoder reports a data error within the first " +
		                   bytes_count(out_size) + " of output, so the loader will refuse the payload at boot");
	return warnings;
}

std::vector<std::string> link_refusals(const link_layout& layout, const bytes& payload,
                                       uint32_t kernel_address, uint64_t memory_size)
{
	std::vector<std::string> refusals;
	if (std::string refusal = payload_refusal(payload); !refusal.empty())
		refusals.push_back(refusal);

	const struct {
		const char* name;
		uint32_t address;
	} addresses[] = {
		{"KERNEL_ADDRESS", kernel_address},
		{"LOADER_BASE", layout.loader_base},
		{"decoder_workspace", layout.decoder_workspace},
	};
	bool in_kseg0 = true;
	for (const auto& a : addresses)
		if (a.address < KSEG0_BASE || a.address >= KSEG0_END) {
			refusals.push_back(std::string(a.name) + " " + hex(a.address) +
			                   " is not in KSEG0 (0x80000000 to 0x9FFFFFFF)");
			in_kseg0 = false;
		}
	if (!in_kseg0)
		return refusals;

	if (payload.size() >= HEADER_SIZE && payload[0] < PROPERTIES_LIMIT) {
		const tool::lzma_properties p = tool::lzma_split_properties(payload[0]);
		const uint64_t array = probability_array_bytes(payload[0]);
		const uint64_t end = uint64_t(layout.decoder_workspace) - KSEG0_BASE + array;
		if (end > memory_size)
			refusals.push_back("the decoder's probability array (lc " + std::to_string(p.lc) + " + lp " +
			                   std::to_string(p.lp) + ": " + bytes_count(array) + " from decoder_workspace " +
			                   hex(layout.decoder_workspace) + ") ends at physical " + hex(end) + ", " +
			                   bytes_count(end - memory_size) + " beyond MEMORY_SIZE " + hex(memory_size));
	}

	// The stub copies the relocation region's length from where it was
	// loaded; it survives only a stretch that is the region or clear of it.
	const uint64_t length = uint64_t(layout.variables_start) - layout.loader_base;
	const uint64_t from = kernel_address, to = layout.loader_base;
	const uint64_t apart = from > to ? from - to : to - from;
	if (apart != 0 && apart < length)
		refusals.push_back("the relocation copy reads " + bytes_count(length) + " from KERNEL_ADDRESS " +
		                   hex(from) + " up to " + hex(from + length) +
		                   ", which overlaps the relocation region from LOADER_BASE " + hex(to) + " up to " +
		                   hex(to + length) + " by " + bytes_count(length - apart) +
		                   " without coinciding with it: " +
		                   (from < to ? "the copy would overwrite words before it reads them"
		                              : "the copy would overwrite the stub while it runs"));

	const uint64_t read_end = from - KSEG0_BASE + length;
	if (read_end > memory_size)
		refusals.push_back("the relocation copy reads " + bytes_count(length) + " from KERNEL_ADDRESS " +
		                   hex(from) + ", up to physical " + hex(read_end) + ", " +
		                   bytes_count(read_end - memory_size) + " beyond MEMORY_SIZE " + hex(memory_size));
	return refusals;
}

} // namespace quenmar::image
