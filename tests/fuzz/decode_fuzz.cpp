// libFuzzer target: the input is a whole payload, header and stream, read the
// way the loader reads it. decode_payload reads it from an exact-size heap
// copy, into an exact-size output and probability array, so under ASan any
// access outside the three stops the run. Every stream the decoder takes is
// decoded by liblzma as well, where liblzma takes its properties, and the
// two outputs must agree.
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder/lzma_format.h"
#include "tools/decode_payload.h"

namespace {

using namespace quenmar;

// Keeps each run short; streams that state a larger size just stop early.
constexpr uint32_t MAX_OUT_SIZE = 1 << 16;
// What the decoder's output starts as: an end marker leaves the rest so.
constexpr uint8_t FILL = 0xEE;
// liblzma decodes LZMA1 only up to this; the decoder goes to 12.
constexpr uint32_t LIBLZMA_LCLP_MAX = 4;

// liblzma's decode of a stream the decoder took, with the same properties
// and stated size, into out; gives how many bytes it wrote, whatever it
// answered in the end. The decoder differs from liblzma by design in four
// ways, and none of them changes which bytes liblzma writes:
// - The first range-coder byte is not tested: liblzma refuses one that is
//   not 0 before any output, so it is given a 0 there.
// - The header's dictionary size sets no limit, the output being the whole
//   dictionary: liblzma is given a dictionary as large as any output here.
// - The single final normalisation: liblzma also checks the range coder's
//   last bytes, and may refuse once its last byte is out.
// - An end marker before the stated size: liblzma refuses it, also once its
//   last byte is out.
size_t liblzma_decode(const uint8_t* stream, size_t stream_size, const lzma_properties& properties,
                      uint32_t stated_size, uint8_t* out, size_t out_size)
{
	lzma_options_lzma options{};
	options.lc = properties.lc;
	options.lp = properties.lp;
	options.pb = properties.pb;
	options.dict_size = MAX_OUT_SIZE;
	options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
	// The size as the decoder reads it: bits 32 to 63 are dropped.
	lzma_set_ext_size(options, stated_size);
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
		__builtin_trap();

	std::unique_ptr<uint8_t[]> in(new uint8_t[stream_size]);
	memcpy(in.get(), stream, stream_size);
	in[0] = 0;
	strm.next_in = in.get();
	strm.avail_in = stream_size;
	strm.next_out = out;
	strm.avail_out = out_size;
	while (strm.avail_out != 0 && lzma_code(&strm, LZMA_FINISH) == LZMA_OK) {
	}
	const size_t written = strm.total_out;
	lzma_end(&strm);
	return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < LZMA_HEADER_SIZE)
		return 0;  // the image build refuses such a payload
	const tool::decoded_payload d =
		tool::decode_payload(tool::bytes(data, data + size), MAX_OUT_SIZE, FILL, /* up_to_stated_size */ true);
	if (d.result != DECODE_OK)
		return 0;
	if (d.properties.lc + d.properties.lp > LIBLZMA_LCLP_MAX)
		return 0;

	// A stream the decoder takes holds at least the five bytes rc_init reads.
	const size_t out_size = d.out.size();
	std::unique_ptr<uint8_t[]> reference(new uint8_t[out_size]);
	const size_t written = liblzma_decode(data + LZMA_HEADER_SIZE, size - LZMA_HEADER_SIZE, d.properties,
	                                      d.stated_size, reference.get(), out_size);
	// The decoder wrote what liblzma wrote, and nothing after it.
	if (!std::equal(d.out.begin(), d.out.begin() + written, reference.get()) ||
	    !std::all_of(d.out.begin() + written, d.out.end(), [](uint8_t b) { return b == FILL; }))
		__builtin_trap();
	return 0;
}
