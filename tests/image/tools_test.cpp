// mkpayload and imgcheck as the Makefile runs them: what they refuse, what
// they build with a warning, and what they build silently.
#include <gtest/gtest.h>

#include "board.h"
#include "decoder/lzma_format.h"
#include "platform/soc.h"
#include "startup/memory_map.h"
#include "tests/image/fixture.h"
#include "tools/elf32.h"
#include "tools/lzma_tool.h"

namespace quenmar::test {
namespace {

// Runs the two tools as separate processes and judges them by exit status, stderr text and the
// bytes they write. The payload tests go through make, which always writes to out.lzma, and read
// the result back with out. Where the content matters, the result is decoded with the reference
// decoder and compared with the kernel, or compared byte for byte with the payload that went in.
// The last test works on the real build, from whose symbols it computes the smallest memory that
// suffices.
bytes some_kernel(size_t length)
{
	bytes kernel(length);
	// The first term repeats every 256 bytes and the second changes every 32, so the pattern as a
	// whole repeats only after 8192 bytes.
	for (size_t i = 0; i < length; i++)
		kernel[i] = uint8_t((i * 7) ^ (i >> 5));  // compresses, but not to nothing
	return kernel;
}

constexpr uint32_t BUILD_ROOM = KERNEL_ROOM;

class mkpayload : public scratch_dir {
protected:
	// The mode is the bare name of the option, kernel or payload. The output of an earlier call in
	// the same test stays in place unless the tool replaces or removes it.
	tool_run make(const std::string& mode, const std::string& input, uint64_t room)
	{
		return run(std::string(MKPAYLOAD) + " --" + mode + " '" + input + "' --room " + std::to_string(room) +
		           " --out '" + path("out.lzma") + "'");
	}
	bytes out() const { return tool::read_file(path("out.lzma")); }
};

TEST_F(mkpayload, compresses_a_kernel_with_the_builds_header)
{
	for (size_t length : {size_t(1), size_t(70000)}) {
		SCOPED_TRACE(length);
		const bytes kernel = some_kernel(length);
		const tool_run r = make("kernel", put("kernel.bin", kernel), BUILD_ROOM);
		ASSERT_EQ(r.status, 0) << r.errors;
		EXPECT_EQ(r.errors, "");
		const bytes payload = out();
		ASSERT_GE(payload.size(), LZMA_HEADER_SIZE);
		const bytes header(payload.begin(), payload.begin() + LZMA_HEADER_SIZE);
		// The first byte packs the properties as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 2) * 9 + 1
		// = 109 = 0x6D. The next four are the dictionary size 0x00200000, low byte first, and for
		// 70000 = 0x11170 the size field then begins 70 11 01.
		bytes expected = {0x6D, 0x00, 0x00, 0x20, 0x00};  // lc 1, lp 2, pb 2; 2 MiB
		for (int i = 0; i < 8; i++)
			expected.push_back(uint8_t(uint64_t(length) >> (8 * i)));
		EXPECT_EQ(header, expected);
		EXPECT_EQ(tool::lzma_reference_decode(payload, length), kernel);
	}
}

TEST_F(mkpayload, kernel_that_fills_the_room_exactly_is_built)
{
	// The limit is inclusive: 4096 bytes in a room of 4096 are accepted, and the next test shows
	// that one byte more is not.
	const tool_run r = make("kernel", put("kernel.bin", some_kernel(4096)), 4096);
	EXPECT_EQ(r.status, 0) << r.errors;
	EXPECT_TRUE(exists("out.lzma"));
}

TEST_F(mkpayload, refuses_a_kernel_longer_than_the_room_saying_by_how_much)
{
	for (uint64_t excess : {1u, 1000u}) {
		SCOPED_TRACE(excess);
		put("out.lzma", {1, 2, 3});  // a payload of an earlier build must not survive
		const tool_run r = make("kernel", put("kernel.bin", some_kernel(5000)), 5000 - excess);
		EXPECT_NE(r.status, 0);
		EXPECT_FALSE(exists("out.lzma"));
		// The message distinguishes singular and plural, so both an excess of 1 (room 4999) and
		// one of 1000 (room 4000) are tried.
		const std::string by = excess == 1 ? "1 byte too long" : "1000 bytes too long";
		EXPECT_NE(r.errors.find(by), std::string::npos) << r.errors;
		EXPECT_NE(r.errors.find("kernel.bin"), std::string::npos) << r.errors;
	}
}

TEST_F(mkpayload, takes_a_good_payload_as_it_is_and_says_nothing)
{
	tool::lzma_settings with_marker;
	with_marker.end_marker = true;
	// All of these state their size in the header, so the tool has nothing to fill in and the
	// output must equal the input, with or without an end marker.
	for (const bytes& payload : {tool::lzma_compress(some_kernel(20000)),
	                             tool::lzma_compress(some_kernel(20000), with_marker),
	                             tool::lzma_compress(some_kernel(300), {0, 0, 0})}) {
		const tool_run r = make("payload", put("in.lzma", payload), BUILD_ROOM);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.errors, "");
		EXPECT_EQ(out(), payload);
	}
}

TEST_F(mkpayload, builds_what_the_loader_refuses_with_a_warning)
{
	const bytes good = tool::lzma_compress(some_kernel(20000));
	bytes bad_properties = good;
	// Valid property bytes end at (4 * 5 + 4) * 9 + 8 = 224, so the limit itself, 225, is the
	// first invalid one.
	bad_properties[0] = LZMA_PROPERTIES_LIMIT;
	// Keeps the first half, header included, so the header still states 20000 bytes that the
	// stream can no longer deliver.
	const bytes truncated(good.begin(), good.end() - good.size() / 2);
	const bytes header_only(good.begin(), good.begin() + 13);
	const struct {
		const char* name;
		bytes payload;
		uint64_t room;
		std::vector<std::string> says;
		bool damaged;
	} cases[] = {
		{"properties 225", bad_properties, BUILD_ROOM, {"properties byte is 225"}, false},
		// Decoded as far as the room goes, the stream is sound.
		{"size beyond the room", good, 19000, {"size of 20000 bytes", "1000 bytes beyond the room of 19000"}, false},
		{"truncated stream", truncated, BUILD_ROOM, {"stream is damaged"}, true},
		{"no stream at all", header_only, BUILD_ROOM, {"stream is damaged"}, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const tool_run r = make("payload", put("in.lzma", c.payload), c.room);
		// A warning does not fail the build: the status is 0 and the payload is written unchanged,
		// even when it is cut short.
		EXPECT_EQ(r.status, 0) << r.errors;
		EXPECT_EQ(out(), c.payload);
		EXPECT_NE(r.errors.find("warning"), std::string::npos) << r.errors;
		EXPECT_NE(r.errors.find("the loader will refuse the payload at boot"), std::string::npos) << r.errors;
		for (const auto& text : c.says)
			EXPECT_NE(r.errors.find(text), std::string::npos) << text << " in: " << r.errors;
		// Checks both directions: the word must appear for a broken stream and must be absent when
		// only the header is at fault.
		EXPECT_EQ(r.errors.find("damaged") != std::string::npos, c.damaged) << r.errors;
	}

	// Bits 32 to 63 of the size, which the loader drops: it boots, but not
	// with the size the header seems to state.
	bytes high_bits = good;
	// This sets bit 32, so the header states 2^32 + 20000 = 4294987296 bytes while its low 32 bits
	// still say 20000.
	high_bits[LZMA_SIZE_OFFSET + 4] = 1;
	const tool_run r = make("payload", put("in.lzma", high_bits), BUILD_ROOM);
	EXPECT_EQ(r.status, 0) << r.errors;
	EXPECT_EQ(out(), high_bits);
	EXPECT_NE(r.errors.find("warning"), std::string::npos) << r.errors;
	EXPECT_NE(r.errors.find("the loader reads only its low 32 bits, 20000 bytes"), std::string::npos) << r.errors;
}

// The standard compressor's form, all 64 size bits set and an end marker:
// the header that goes into the image states the decoded length, and the
// rest is the payload as it was.
TEST_F(mkpayload, states_the_decoded_length_of_a_payload_that_states_none)
{
	tool::lzma_settings streamed;
	streamed.size_known = false;
	streamed.end_marker = true;
	tool::lzma_settings streamed_lc0 = streamed;
	streamed_lc0.properties.lc = 0;
	streamed_lc0.properties.lp = 0;
	const bytes kernel = some_kernel(20000);
	const bytes standard = tool::lzma_compress(kernel, streamed);
	const struct {
		const char* name;
		bytes payload;
		uint64_t room;
	} cases[] = {
		{"this build's properties", standard, BUILD_ROOM},
		{"lc 0, lp 0", tool::lzma_compress(kernel, streamed_lc0), BUILD_ROOM},
		{"data that fills the room exactly", standard, kernel.size()},
		{"one byte", tool::lzma_compress({0x42}, streamed), 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const tool_run r = make("payload", put("in.lzma", c.payload), c.room);
		ASSERT_EQ(r.status, 0) << r.errors;
		EXPECT_EQ(r.errors, "") << "no warning";
		const bytes payload = out();
		// The length is written over the size field in place, and the end marker stays in the
		// stream, so the file neither grows nor shrinks.
		ASSERT_EQ(payload.size(), c.payload.size());
		const uint64_t length = tool::lzma_stated_size(payload);
		// The expected length comes from decoding the original payload without a limit,
		// independently of what the tool wrote.
		EXPECT_EQ(length, tool::lzma_reference_decode(c.payload, UINT64_MAX).size());
		// Together with the next line this compares everything except the eight size bytes: the
		// five bytes before them and the stream after the header.
		EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + LZMA_SIZE_OFFSET, c.payload.begin()));
		EXPECT_TRUE(std::equal(payload.begin() + LZMA_HEADER_SIZE, payload.end(), c.payload.begin() + LZMA_HEADER_SIZE));
	}
}

// What `xz --format=lzma` itself writes.
TEST_F(mkpayload, takes_the_standard_compressors_output)
{
	const bytes kernel = some_kernel(100000);
	const std::string standard = path("kernel.lzma");
	// Needs xz on the PATH; the shell's status for a command it cannot find would fail the test
	// here. The braces keep the redirection to the file from being overridden by the one in run.
	ASSERT_EQ(run("{ xz --format=lzma --stdout '" + put("kernel.bin", kernel) + "' > '" + standard + "'; }").status, 0);
	ASSERT_GE(tool::file_size(standard), LZMA_HEADER_SIZE);
	// The test only means something if xz leaves the size unstated, so that is established before
	// the tool runs.
	ASSERT_EQ(tool::lzma_stated_size(tool::read_file(standard)), UINT64_MAX);
	const tool_run r = make("payload", standard, BUILD_ROOM);
	ASSERT_EQ(r.status, 0) << r.errors;
	EXPECT_EQ(r.errors, "");
	const bytes payload = out();
	EXPECT_EQ(tool::lzma_stated_size(payload), kernel.size());
	EXPECT_EQ(tool::lzma_reference_decode(payload, kernel.size()), kernel);
}

// imgcheck over the real link: the Makefile has already accepted it with the
// build's settings; a board with less memory refuses it with the numbers.
class imgcheck : public scratch_dir {};

TEST_F(imgcheck, accepts_the_build_and_refuses_it_for_a_smaller_board)
{
	const std::string linked = std::string(QUENMAR_BUILD_DIR) + "/loader.out";
	const std::string payload = std::string(QUENMAR_BUILD_DIR) + "/payload.lzma";
	ASSERT_TRUE(std::filesystem::exists(linked)) << "build the image with make first";
	const tool::elf32_file file = tool::elf32_read(linked);
	const uint32_t workspace = tool::elf32_symbol_value(file, "decoder_workspace");
	const bytes p = tool::read_file(payload);
	// The physical address just past the decoder's array, which starts at decoder_workspace and
	// has 4 bytes per entry, with a count that depends on lc and lp in the payload's first byte.
	// Computing in 64 bits keeps the sum from wrapping.
	const uint64_t array_end = workspace - uint64_t(KSEG0_BASE) + 4 * uint64_t(probs_count(lzma_lc(p[0]), lzma_lp(p[0])));

	const auto check = [&](uint64_t memory) {
		return run(std::string(IMGCHECK) + " --linked '" + linked + "' --payload '" + payload +
		           "' --kernel-address " + std::to_string(KERNEL_ADDRESS) + " --memory-size " +
		           std::to_string(memory));
	};
	// Memory that ends exactly where the array ends is enough. Three bytes less must be refused,
	// and the message has to give that same 3.
	tool_run r = check(array_end);
	EXPECT_EQ(r.status, 0) << r.errors;
	EXPECT_EQ(r.errors, "");
	r = check(array_end - 3);
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.errors.find("3 bytes beyond MEMORY_SIZE"), std::string::npos) << r.errors;
}

} // namespace
} // namespace quenmar::test
