// The standard compressor, liblzma, as a tool for the build and the tests:
// it makes payloads in the 13-byte-header form and serves as the reference.
#ifndef QUENMAR_TOOLS_LZMA_TOOL_H
#define QUENMAR_TOOLS_LZMA_TOOL_H

#include <cstdint>

#include "decoder/lzma_format.h"
#include "tools/files.h"  // bytes

namespace quenmar::tool {

struct lzma_settings {
	lzma_properties properties = {1, 2, 2};  // this build's 0x6D
	uint32_t dict_size = 2u << 20;
	bool end_marker = false;                 // write the end-of-stream marker
	bool size_known = true;                  // header states the size; else all ones
	uint32_t preset = 6;                     // liblzma preset for the other options
};

// 13-byte header (properties, dictionary size, 64-bit decoded size) and the
// range-coded stream. Throws std::runtime_error when liblzma refuses.
bytes lzma_compress(const bytes& data, const lzma_settings& settings = {});

// Reference decoder over the same form; `size` bytes are expected (the
// header's size is ignored). Throws std::runtime_error on a bad stream.
bytes lzma_reference_decode(const bytes& payload, uint64_t size);

// The standard compressor's form, whose header states no size: decoded up
// to its end marker, with at most `limit` bytes of output (and of memory).
enum class lzma_end_reason {
	marker,       // data holds everything before the end marker
	past_limit,   // the data runs on past `limit` bytes
	input_ended,  // the stream ends without an end marker
	damaged,      // liblzma reports a data error
};
struct lzma_to_end {
	lzma_end_reason end;
	bytes data;  // what was decoded before the end
};
lzma_to_end lzma_reference_decode_to_end(const bytes& payload, uint64_t limit);

// The header's 64-bit decoded size; the payload must hold its 13 header bytes.
uint64_t lzma_stated_size(const bytes& payload);

} // namespace quenmar::tool

#endif
