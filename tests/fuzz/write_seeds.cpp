// Writes the decoder fuzzer's seeds into a directory: payloads from the
// standard compressor, and from the test writer for lc + lp above 4, which
// the compressor cannot make.
//
//   write_seeds SEED_DIR SOURCE_DIR
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/decoder/lzma_writer.h"
#include "tools/files.h"
#include "tools/lzma_tool.h"
#include "tools/mips_libraries.h"

namespace {

using namespace quenmar;
using tool::bytes;

std::string seed_dir;

void write(const std::string& name, const bytes& payload) { tool::write_file(seed_dir + "/" + name, payload); }

// The compressor writes an end marker and, like xz, no size; a copy that
// states the size covers the other ending.
void compressed(const std::string& name, const bytes& data, uint32_t lc, uint32_t lp, uint32_t pb)
{
	tool::lzma_settings s{lc, lp, pb, 64 << 10};
	s.end_marker = true;
	s.size_known = false;
	write(name + ".lzma", tool::lzma_compress(data, s));
	s.size_known = true;
	write(name + ".exact.lzma", tool::lzma_compress(data, s));
}

// Random symbols of every kind; the header states the size, and half the
// seeds end in an end marker as well.
void crafted(uint32_t lc, uint32_t lp, uint32_t pb, bool end_marker)
{
	test::lzma_writer w(lc, lp, pb);
	test::write_random_symbols(w, lc * 25 + lp * 5 + pb, 400);
	if (end_marker)
		w.end_marker();
	bytes payload{lzma_properties_byte({lc, lp, pb}), 0x00, 0x00, 0x01, 0x00};
	const uint64_t size = w.data.size();
	for (uint32_t i = 0; i < 8; i++)
		payload.push_back(static_cast<uint8_t>(size >> (8 * i)));
	const bytes stream = w.finish();
	payload.insert(payload.end(), stream.begin(), stream.end());
	write("writer-lc" + std::to_string(lc) + "-lp" + std::to_string(lp) + "-pb" + std::to_string(pb) + ".lzma",
	      payload);
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s SEED_DIR SOURCE_DIR\n", argv[0]);
		return 2;
	}
	seed_dir = argv[1];
	const std::string source_dir = argv[2];
	std::filesystem::create_directories(seed_dir);

	bytes code = tool::read_file(tool::mips_library("libc.so.6"));
	code.resize(std::min<size_t>(code.size(), 6000));
	compressed("mips", code, 1, 2, 2);
	compressed("mips-lc0", code, 0, 4, 4);
	bytes text = tool::read_file(source_dir + "/decoder/decode.cpp");
	const bytes header = tool::read_file(source_dir + "/decoder/decoder.h");
	text.insert(text.end(), header.begin(), header.end());
	compressed("text", text, 3, 0, 2);
	compressed("zeros", bytes(3000, 0), 0, 0, 0);
	compressed("empty", {}, 4, 0, 0);

	crafted(5, 0, 2, false);
	crafted(3, 2, 0, true);
	crafted(8, 0, 4, true);
	crafted(4, 4, 1, false);
	// No seed at lc + lp 12: its 12 MB of probabilities, filled every run,
	// would slow the whole run several times over.
	crafted(1, 4, 3, true);
	return 0;
}
