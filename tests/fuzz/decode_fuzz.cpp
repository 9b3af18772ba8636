// libFuzzer target: the input is a whole payload, header and stream, read the
// way the loader reads it. libFuzzer hands over an exact-size heap copy; the
// output and the probability array are exact-size too, so under ASan any
// access outside the three stops the run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoder/payload.h"
#include "decoder/range_decoder.h"

namespace {
// Keeps each run short; streams that state a larger size just stop early.
constexpr uint32_t MAX_OUT_SIZE = 1 << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace quenmar;
	if (size < 13)
		return 0;  // the image build refuses such a payload
	payload_cursor = data;
	payload_remaining = static_cast<uint32_t>(size);
	if (payload_read_header() != DECODE_OK)
		return 0;
	const uint32_t out_size = kernel_size < MAX_OUT_SIZE ? kernel_size : MAX_OUT_SIZE;
	std::unique_ptr<uint8_t[]> out(new uint8_t[out_size]);
	std::unique_ptr<uint32_t[]> probs(new uint32_t[probs_count(decoder_state.lc, decoder_state.lp)]);
	decoder_state.probs = probs.get();
	payload_decode(&decoder_state, payload_cursor, payload_remaining, out.get(), out_size);
	return 0;
}
