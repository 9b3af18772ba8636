/*
 * Makes and decodes LZMA payloads, each a 13-byte header followed by a raw stream, by handing
 * liblzma only the raw part and writing or reading the header by hand. Compression and the sized
 * reference decode share one loop that grows its output buffer and reports failure by throwing.
 * The decode to the end has its own loop, because there a damaged, cut-off or overlong stream is a
 * result to return.
 */
#include "tools/lzma_tool.h"

#include <lzma.h>

#include <stdexcept>

namespace quenmar::tool {

uint64_t lzma_stated_size(const bytes& payload)
{
	// Lowest byte first, so 2C 01 followed by zeros gives 0x2C + (0x01 << 8) = 300. The cast to 64
	// bits comes before the shift, since shifts reach 56.
	uint64_t size = 0;
	for (int i = 0; i < 8; i++)
		size |= uint64_t(payload[LZMA_SIZE_OFFSET + i]) << (8 * i);
	return size;
}

// Takes a stream whose coder is already set up, and ends it on return and before its own throws.
static bytes run(lzma_stream& strm, const uint8_t* in, size_t in_size, size_t out_hint, const char* what)
{
	// The size must not start at zero, since doubling would never make room.
	bytes out(out_hint ? out_hint : 4096);
	strm.next_in = in;
	strm.avail_in = in_size;
	strm.next_out = out.data();
	strm.avail_out = out.size();
	for (;;) {
		lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
		if (ret == LZMA_STREAM_END)
			break;
		if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
			lzma_end(&strm);
			throw std::runtime_error(std::string(what) + ": liblzma error " + std::to_string(ret));
		}
		// A full buffer is checked before LZMA_BUF_ERROR is taken as truncation: without output
		// room the coder can stall even on a good stream.
		if (strm.avail_out == 0) {
			size_t used = out.size();
			out.resize(used * 2);
			// resize may move the buffer, so next_out is worked out afresh.
			strm.next_out = out.data() + used;
			strm.avail_out = out.size() - used;
		} else if (ret == LZMA_BUF_ERROR) {
			lzma_end(&strm);
			throw std::runtime_error(std::string(what) + ": truncated stream");
		}
	}
	out.resize(strm.total_out);
	lzma_end(&strm);
	return out;
}

static void set_properties(lzma_options_lzma& opt, const lzma_properties& p)
{
	opt.lc = p.lc;
	opt.lp = p.lp;
	opt.pb = p.pb;
}

static lzma_options_lzma options(const lzma_settings& s)
{
	lzma_options_lzma opt;
	if (lzma_lzma_preset(&opt, s.preset))
		throw std::runtime_error("lzma: bad preset");
	// Set after the preset, which fills in the whole structure and would overwrite these values.
	opt.dict_size = s.dict_size;
	set_properties(opt, s.properties);
	return opt;
}

bytes lzma_compress(const bytes& data, const lzma_settings& s)
{
	lzma_options_lzma opt = options(s);
	opt.ext_flags = s.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
	lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
		throw std::runtime_error("lzma: encoder refused the settings");
	bytes stream = run(strm, data.data(), data.size(), data.size() / 2 + 1024, "lzma_compress");

	bytes out;
	out.push_back(lzma_properties_byte(s.properties));
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8_t>(s.dict_size >> (8 * i)));
	// UINT64_MAX becomes eight FF bytes, the header's way to state no size.
	uint64_t size = s.size_known ? data.size() : UINT64_MAX;
	for (int i = 0; i < 8; i++)
		out.push_back(static_cast<uint8_t>(size >> (8 * i)));
	out.insert(out.end(), stream.begin(), stream.end());
	return out;
}

// Opens strm as a raw decoder of the payload's stream, with its header's
// properties, an end marker allowed, and `size` bytes expected
// (LZMA_VLI_UNKNOWN: any).
static void open_raw_decoder(lzma_stream& strm, const bytes& payload, uint32_t dict_size, uint64_t size,
                             const char* what)
{
	// The length test comes first, so an empty payload is never indexed.
	if (payload.size() < LZMA_HEADER_SIZE || payload[0] >= LZMA_PROPERTIES_LIMIT)
		throw std::runtime_error(std::string(what) + ": bad header");
	lzma_options_lzma opt = {};
	set_properties(opt, lzma_split_properties(payload[0]));
	opt.dict_size = dict_size;
	opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
	lzma_set_ext_size(opt, size);
	lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	if (lzma_raw_decoder(&strm, filters) != LZMA_OK)
		throw std::runtime_error("lzma: decoder refused the settings");
}

bytes lzma_reference_decode(const bytes& payload, uint64_t size)
{
	lzma_stream strm = LZMA_STREAM_INIT;
	open_raw_decoder(strm, payload, 1u << 30, size, "lzma_reference_decode");  // the whole output stays in memory
	// The spare byte leaves output room after exactly `size` bytes, so the loop can reach the
	// stream's end without doubling the buffer.
	return run(strm, payload.data() + LZMA_HEADER_SIZE, payload.size() - LZMA_HEADER_SIZE,
	           size == UINT64_MAX ? 0 : size + 1, "lzma_reference_decode");
}

lzma_to_end lzma_reference_decode_to_end(const bytes& payload, uint64_t limit)
{
	// Distances past the limit are errors for the loader too.
	lzma_stream strm = LZMA_STREAM_INIT;
	open_raw_decoder(strm, payload, uint32_t(limit < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : limit),
	                 LZMA_VLI_UNKNOWN, "lzma_reference_decode_to_end");

	// One byte past the limit tells data that runs on; the buffer grows
	// only as far as the data does.
	const uint64_t most = limit + 1;
	// With a limit of 100000, `most` is 100001: the buffer starts at 65536 and next grows to
	// 100001, not 131072.
	lzma_to_end result{lzma_end_reason::marker, bytes(most < 65536 ? most : 65536)};
	bytes& out = result.data;
	strm.next_in = payload.data() + LZMA_HEADER_SIZE;
	strm.avail_in = payload.size() - LZMA_HEADER_SIZE;
	strm.next_out = out.data();
	strm.avail_out = out.size();
	for (;;) {
		const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
		if (ret == LZMA_STREAM_END)
			break;
		if (ret == LZMA_DATA_ERROR) {
			result.end = lzma_end_reason::damaged;
			break;
		}
		if (strm.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_BUF_ERROR)) {
			if (out.size() == most) {
				result.end = lzma_end_reason::past_limit;
				break;
			}
			const size_t used = out.size();
			out.resize(used * 2 < most ? used * 2 : most);
			strm.next_out = out.data() + used;
			strm.avail_out = out.size() - used;
			continue;
		}
		if (ret == LZMA_BUF_ERROR) {
			result.end = lzma_end_reason::input_ended;
			break;
		}
		if (ret != LZMA_OK) {
			lzma_end(&strm);
			throw std::runtime_error("lzma_reference_decode_to_end: liblzma error " + std::to_string(ret));
		}
	}
	// The end marker or an error can turn up in the same call that fills the extra byte; passing
	// the limit then takes precedence.
	if (strm.total_out > limit)
		result.end = lzma_end_reason::past_limit;
	out.resize(strm.total_out);
	lzma_end(&strm);
	return result;
}

} // namespace quenmar::tool
