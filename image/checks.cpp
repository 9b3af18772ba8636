/*
 * Judges payloads and link layouts by comparing their numbers, and words each finding as a
 * sentence for the tools to print. A check returning one string stops at its first finding, while
 * those returning a vector gather several. The header's length has to be settled first, because
 * later steps read its properties byte and size field. state_decoded_size fills in an unstated
 * size in place, so it must run before payload_warnings, which would read all 64 bits set as a
 * kernel of 0xFFFFFFFF bytes.
 */
#include "image/checks.h"

#include <cinttypes>
#include <cstdio>

#include "tools/decode_payload.h"
#include "tools/lzma_tool.h"

namespace quenmar::image {

std::string hex(uint64_t value)
{
	char text[24];
	// The longest text is 2 + 16 characters and the terminator, 19 of the 24 bytes.
	std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
	return text;
}

static std::string bytes_count(uint64_t n)
{
	return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

static std::string bytes_and_hex(uint64_t n)
{
	return bytes_count(n) + " (" + hex(n) + ")";
}

std::string kernel_refusal(uint64_t kernel_length, uint64_t room)
{
	if (kernel_length == 0)
		return "the kernel is empty: there is nothing to boot";
	// A kernel that fills the room exactly passes, and the subtraction below cannot wrap. With a
	// room of 4096, 4097 bytes are reported as 1 byte too long.
	if (kernel_length <= room)
		return {};
	return "the kernel is " + bytes_count(kernel_length) + ", " + bytes_count(kernel_length - room) +
	       " too long for the room of " + bytes_count(room) + " (" + hex(room) +
	       ") from KERNEL_ADDRESS up to LOADER_BASE: it would decode over the running loader";
}

std::string header_refusal(const bytes& payload)
{
	if (payload.size() >= LZMA_HEADER_SIZE)
		return {};
	return "the payload is " + bytes_count(payload.size()) + ", shorter than the " +
	       std::to_string(LZMA_HEADER_SIZE) + "-byte LZMA header";
}

std::string payload_refusal(const bytes& payload)
{
	if (std::string refusal = header_refusal(payload); !refusal.empty())
		return refusal;
	// The loader reads only the low 32 bits of the stated size.
	const uint64_t stated = tool::lzma_stated_size(payload);
	if (stated == 0)
		return "the header states a decoded size of 0 bytes: there is nothing to boot";
	// 0x100000000 gets past the test above but leaves the loader 0. All 64 bits set passes both
	// tests and is left for state_decoded_size.
	if (uint32_t(stated) == 0)
		return "the header states a decoded size of " + hex(stated) +
		       ", whose low 32 bits, all that the loader reads, are 0: there is nothing to boot";
	return {};
}

std::string state_decoded_size(bytes& payload, uint64_t room)
{
	const std::string unstated = "the header states no size (all 64 bits set), ";
	// The reference decoder finds the length and the loader's decoder confirms it. The size bytes
	// are written only after both agree, so a refusal comes before that write.
	const tool::lzma_to_end decoded = tool::lzma_reference_decode_to_end(payload, room);
	const uint64_t length = decoded.data.size();
	switch (decoded.end) {
	case tool::lzma_end_reason::past_limit:
		return unstated + "and its data runs on past the room of " + bytes_and_hex(room) +
		       " from KERNEL_ADDRESS up to LOADER_BASE before its end marker: it would decode over the running loader";
	case tool::lzma_end_reason::input_ended:
		return unstated + "and its stream ends after " + bytes_count(length) +
		       " of data without an end marker: where the kernel ends is unknown";
	case tool::lzma_end_reason::damaged:
		return unstated + "and its stream is damaged after " + bytes_count(length) + " of data";
	case tool::lzma_end_reason::marker:
		break;
	}
	if (length == 0)
		return unstated + "and its end marker comes first: there is nothing to boot";

	// The loader decodes exactly the stated length, so its own decoder must
	// make the same bytes of that length.
	const tool::decoded_payload ours = tool::decode_payload(payload, uint32_t(length));
	// A good result code is not enough: the bytes must match too. The 32-bit length above relies
	// on a room that fits 32 bits, which mkpayload ensures by capping it at KSEG_SIZE.
	if (ours.result != DECODE_OK || ours.out != decoded.data)
		return unstated + "and the loader's decoder does not decode the " + bytes_count(length) +
		       " that liblzma finds before the end marker";
	// The field is little-endian: 0x00345678 is stored as 78 56 34 00 and four zero bytes,
	// replacing all eight FF bytes.
	for (uint32_t i = 0; i < 8; i++)
		payload[LZMA_SIZE_OFFSET + i] = uint8_t(length >> (8 * i));
	return {};
}

uint64_t probability_array_bytes(uint8_t properties)
{
	const lzma_properties p = lzma_split_properties(properties);
	// The count is widened first, so the product is computed in 64 bits.
	return 4 * uint64_t(probs_count(p.lc, p.lp));
}

std::vector<std::string> payload_warnings(const bytes& payload, uint64_t room)
{
	std::vector<std::string> warnings;
	const uint8_t properties = payload[0];
	// Nothing further is checked after this, since a trial decode with unusable properties would
	// tell nothing new.
	if (properties >= LZMA_PROPERTIES_LIMIT) {
		warnings.push_back("the properties byte is " + std::to_string(properties) + ", not below " +
		                   std::to_string(LZMA_PROPERTIES_LIMIT) + ": the loader will refuse the payload at boot");
		return warnings;
	}

	// The loader takes the low half of the size field as the kernel's size.
	const uint64_t stated = tool::lzma_stated_size(payload);
	const uint32_t size = uint32_t(stated);
	// A stated 0x100000400 is read as 0x400, 1024 bytes. All bits set means an unstated size, so
	// it is left to the room test below.
	if (stated >> 32 != 0 && stated != UINT64_MAX)
		warnings.push_back("the header states a decoded size of " + hex(stated) +
		                   ": the loader reads only its low 32 bits, " + bytes_and_hex(size));
	if (size > room)
		warnings.push_back("the header gives a size of " + bytes_count(size) + " (" + hex(size) + "), " +
		                   bytes_count(size - room) + " beyond the room of " + bytes_count(room) + " (" +
		                   hex(room) + ") below the loader: the loader will refuse the payload at boot");

	// The loader's own decoder over the stream, with the output that the
	// room allows, finds what the boot would.
	const uint32_t out_size = uint32_t(size < room ? size : room);
	// The smaller of size and room bounds the trial's output even when the size was just reported
	// as too large. It never exceeds the 32-bit size, so the cast loses nothing.
	if (tool::decode_payload(payload, out_size).result != DECODE_OK)
		warnings.push_back("the stream is damaged: the loader's decoder reports a data error within the first " +
		                   bytes_count(out_size) + " of output, so the loader will refuse the payload at boot");
	return warnings;
}

std::vector<std::string> link_refusals(const link_layout& layout, const bytes& payload,
                                       uint32_t kernel_address, uint64_t memory_size)
{
	std::vector<std::string> refusals;
	// A short header does not end the checks, because the addresses can be judged without it.
	if (std::string refusal = header_refusal(payload); !refusal.empty())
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
		if (a.address < KSEG0_BASE || a.address >= uint64_t(KSEG0_BASE) + KSEG_SIZE) {
			refusals.push_back(std::string(a.name) + " " + hex(a.address) + " is not in KSEG0 (" + hex(KSEG0_BASE) +
			                   " to " + hex(uint64_t(KSEG0_BASE) + KSEG_SIZE - 1) + ")");
			in_kseg0 = false;
		}
	// All three addresses are reported before giving up. The sums below subtract KSEG0_BASE to get
	// physical addresses, which would wrap for an address under it.
	if (!in_kseg0)
		return refusals;

	// Both conditions guard the split: payload[0] must exist and be below the limit. Otherwise the
	// array has no known size and this test is skipped.
	if (payload.size() >= LZMA_HEADER_SIZE && payload[0] < LZMA_PROPERTIES_LIMIT) {
		const lzma_properties p = lzma_split_properties(payload[0]);
		const uint64_t array = probability_array_bytes(payload[0]);
		// The end is exclusive: a workspace at 0x80100000 with an array of 0x8000 bytes ends at
		// physical 0x108000, which just fits a memory of that size.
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
	// With LOADER_BASE 0x81000000 and a length of 0x2000, loading at 0x80FFF000 leaves them 0x1000
	// apart, so 0x1000 bytes overlap and it is refused. A distance of 0 is the region itself, and
	// a distance equal to the length only touches it.
	if (apart != 0 && apart < length)
		refusals.push_back("the relocation copy reads " + bytes_count(length) + " from KERNEL_ADDRESS " +
		                   hex(from) + " up to " + hex(from + length) +
		                   ", which overlaps the relocation region from LOADER_BASE " + hex(to) + " up to " +
		                   hex(to + length) + " by " + bytes_count(length - apart) +
		                   " without coinciding with it: " +
		                   (from < to ? "the copy would overwrite words before it reads them"
		                              : "the copy would overwrite the stub while it runs"));

	// This is tested apart from the overlap, so one bad load address can yield both messages.
	const uint64_t read_end = from - KSEG0_BASE + length;
	if (read_end > memory_size)
		refusals.push_back("the relocation copy reads " + bytes_count(length) + " from KERNEL_ADDRESS " +
		                   hex(from) + ", up to physical " + hex(read_end) + ", " +
		                   bytes_count(read_end - memory_size) + " beyond MEMORY_SIZE " + hex(memory_size));
	return refusals;
}

} // namespace quenmar::image
