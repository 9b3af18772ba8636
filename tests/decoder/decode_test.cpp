#include "decoder/decoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoder/range_decoder.h"
#include "tests/decoder/lzma_writer.h"
#include "tools/decode_payload.h"
#include "tools/files.h"
#include "tools/lzma_tool.h"
#include "tools/mips_libraries.h"

namespace quenmar {
namespace {

using test::bytes;
using test::lzma_writer;
using tool::decode_payload;
using tool::decoded_payload;
using tool::lzma_settings;

constexpr uint8_t FILL = 0xEE;
const std::string MIPS_LIBC = tool::mips_library("libc.so.6");

struct outcome {
	decode_result result;
	bytes out;
	std::vector<uint32_t> probs;
};

// Input, output and probability array are exact-size heap blocks, so under
// ASan any access outside them stops the test.
outcome decode(uint32_t lc, uint32_t lp, uint32_t pb, const bytes& stream, uint32_t out_size)
{
	bytes in(stream);
	outcome o{DECODE_DATA_ERROR, bytes(out_size, FILL), std::vector<uint32_t>(probs_count(lc, lp), 0)};
	decoder_state_record record{lc, lp, pb, o.probs.data()};
	o.result = payload_decode(&record, in.data(), static_cast<uint32_t>(in.size()), o.out.data(), out_size);
	return o;
}

// Text, binary noise, runs and repeats, like a kernel image in miniature.
bytes make_mix(size_t size, uint32_t seed)
{
	static const char* const words[] = {"kernel ", "loader ", "mips ", "cache ", "line ", "stream ",
	                                    "decode\n", "0x80001000 ", "printf(\"%08x\") ", "the "};
	std::mt19937 rng(seed);
	bytes out;
	while (out.size() < size) {
		switch (rng() % 5) {
		case 0:
		case 1:
			for (int i = rng() % 40; i > 0; i--)
				for (const char* w = words[rng() % 10]; *w; w++)
					out.push_back(static_cast<uint8_t>(*w));
			break;
		case 2:
			for (int i = rng() % 300; i > 0; i--)
				out.push_back(static_cast<uint8_t>(rng()));
			break;
		case 3:
			out.insert(out.end(), rng() % 200, static_cast<uint8_t>(rng() % 3 ? 0 : rng()));
			break;
		case 4:
			if (out.size() > 64) {
				size_t from = rng() % (out.size() - 32);
				size_t n = 4 + rng() % 28;
				for (size_t i = 0; i < n; i++)
					out.push_back(out[from + i]);
			}
			break;
		}
	}
	out.resize(size);
	return out;
}

bytes read_or_skip(const std::string& path)
{
	if (!std::filesystem::exists(path))
		return {};
	return tool::read_file(path);
}

bytes head(const bytes& b, size_t n)
{
	return bytes(b.begin(), b.begin() + std::min(n, b.size()));
}

// ---- streams from the standard compressor ----------------------------------

TEST(real_streams, mips_libc_in_this_builds_properties)
{
	bytes libc = read_or_skip(MIPS_LIBC);
	if (libc.empty())
		GTEST_SKIP() << MIPS_LIBC << " not installed";
	bytes payload = tool::lzma_compress(libc);  // 0x6D, 2 MiB dictionary
	ASSERT_EQ(payload[0], 0x6D);
	const decoded_payload o = decode_payload(payload, static_cast<uint32_t>(libc.size()), FILL);
	ASSERT_EQ(o.result, DECODE_OK);
	EXPECT_TRUE(o.out == libc);
}

TEST(real_streams, other_data_and_properties)
{
	bytes libc = read_or_skip(MIPS_LIBC);
	struct {
		const char* what;
		bytes data;
		lzma_settings settings;
	} const cases[] = {
		{"libc head, 0x5D", head(libc, 512 << 10), {3, 0, 2}},
		{"mix, 0x6D", make_mix(1 << 20, 1), {}},
		{"mix, 0x5D", make_mix(300 << 10, 2), {3, 0, 2}},
		{"mix, 0x00", make_mix(300 << 10, 3), {0, 0, 0}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		if (c.data.empty())
			continue;
		const decoded_payload o =
			decode_payload(tool::lzma_compress(c.data, c.settings), static_cast<uint32_t>(c.data.size()), FILL);
		ASSERT_EQ(o.result, DECODE_OK);
		EXPECT_TRUE(o.out == c.data);
	}
}

TEST(real_streams, every_properties_value_the_compressor_allows)
{
	bytes data = make_mix(12 << 10, 4);
	for (uint32_t pb = 0; pb <= 4; pb++)
		for (uint32_t lp = 0; lp <= 4; lp++)
			for (uint32_t lc = 0; lc + lp <= 4; lc++) {
				SCOPED_TRACE(testing::Message() << "lc " << lc << " lp " << lp << " pb " << pb);
				lzma_settings s{lc, lp, pb, 64 << 10};
				s.end_marker = (lc + lp + pb) % 2 == 1;
				const decoded_payload o =
					decode_payload(tool::lzma_compress(data, s), static_cast<uint32_t>(data.size()), FILL);
				ASSERT_EQ(o.result, DECODE_OK);
				ASSERT_TRUE(o.out == data);
			}
}

TEST(real_streams, end_marker_before_at_and_after_out_size)
{
	bytes data = make_mix(200 << 10, 5);
	lzma_settings s;
	s.end_marker = true;
	bytes payload = tool::lzma_compress(data, s);
	const uint32_t n = static_cast<uint32_t>(data.size());
	for (uint32_t out_size : {n + 4096, n, n - 1, n / 2, 1u, 0u}) {
		SCOPED_TRACE(out_size);
		const decoded_payload o = decode_payload(payload, out_size, FILL);
		ASSERT_EQ(o.result, DECODE_OK);
		uint32_t written = std::min(out_size, n);
		EXPECT_TRUE(std::equal(data.begin(), data.begin() + written, o.out.begin()));
		EXPECT_TRUE(std::all_of(o.out.begin() + written, o.out.end(), [](uint8_t b) { return b == FILL; }));
	}

	// Without a marker the data ends at the stated size; asking for less
	// cuts a match short and still succeeds.
	bytes plain = tool::lzma_compress(data);
	for (uint32_t out_size : {n - 1, n - 100, 4097u}) {
		const decoded_payload o = decode_payload(plain, out_size, FILL);
		ASSERT_EQ(o.result, DECODE_OK) << out_size;
		EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), data.begin())) << out_size;
	}
}

TEST(real_streams, unknown_size_decodes_to_the_end_marker)
{
	bytes data = make_mix(300 << 10, 6);
	lzma_settings s;
	s.end_marker = true;
	s.size_known = false;
	bytes payload(tool::lzma_compress(data, s));
	payload_cursor = payload.data();
	payload_remaining = static_cast<uint32_t>(payload.size());
	ASSERT_EQ(payload_read_header(), DECODE_OK);
	ASSERT_EQ(kernel_size, 0xFFFFFFFFu);

	// An output buffer of the full 2^32 - 1 bytes, committed only where written.
	const size_t map_size = size_t{1} << 32;
	void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (map == MAP_FAILED)
		GTEST_SKIP() << "cannot map 4 GiB";
	uint8_t* out = static_cast<uint8_t*>(map);
	std::vector<uint32_t> probs(probs_count(decoder_state.properties.lc, decoder_state.properties.lp));
	decoder_state.probs = probs.data();
	decode_result r = payload_decode(&decoder_state, payload_cursor, payload_remaining, out, kernel_size);
	EXPECT_EQ(r, DECODE_OK);
	EXPECT_EQ(memcmp(out, data.data(), data.size()), 0);
	EXPECT_TRUE(std::all_of(out + data.size(), out + data.size() + (64 << 10), [](uint8_t b) { return b == 0; }));
	munmap(map, map_size);
}

TEST(real_streams, truncation_at_every_length)
{
	bytes data = make_mix(3000, 7);
	bytes payload = tool::lzma_compress(data, {3, 0, 2, 64 << 10});
	bytes stream(payload.begin() + 13, payload.end());
	const uint32_t n = static_cast<uint32_t>(data.size());

	// The decoder needs some prefix of the stream; every shorter one fails
	// and every longer one succeeds with the same output.
	size_t needed = stream.size() + 1;
	for (size_t len = 0; len <= stream.size(); len++) {
		outcome o = decode(3, 0, 2, head(stream, len), n);
		if (o.result == DECODE_OK) {
			needed = std::min(needed, len);
			ASSERT_TRUE(o.out == data) << len;
		} else {
			ASSERT_GT(needed, len) << "failed after a shorter prefix succeeded";
		}
	}
	EXPECT_LE(needed, stream.size());
	EXPECT_GE(needed + 5, stream.size());

	// Bytes after the last one needed are ignored.
	bytes longer = stream;
	longer.insert(longer.end(), 100, 0x5A);
	EXPECT_EQ(decode(3, 0, 2, longer, n).result, DECODE_OK);
}

// ---- streams no compressor makes -------------------------------------------

TEST(crafted, out_size_zero_still_sets_up_and_starts)
{
	for (size_t len = 0; len <= 6; len++) {
		SCOPED_TRACE(len);
		outcome o = decode(1, 2, 2, bytes(len, 0), 0);
		EXPECT_EQ(o.result, len >= 5 ? DECODE_OK : DECODE_DATA_ERROR);
		EXPECT_TRUE(std::all_of(o.probs.begin(), o.probs.end(), [](uint32_t p) { return p == PROB_INIT; }));
	}
}

TEST(crafted, a_rep_as_the_first_symbol_is_a_data_error)
{
	for (int kind = -1; kind <= 3; kind++) {
		SCOPED_TRACE(kind);
		lzma_writer w(3, 0, 2);
		if (kind < 0)
			w.short_rep();
		else
			w.rep(kind, 5);
		EXPECT_EQ(decode(3, 0, 2, w.finish(), 100).result, DECODE_DATA_ERROR);

		// One literal earlier, every rep distance is 1 and valid.
		lzma_writer v(3, 0, 2);
		v.literal('q');
		if (kind < 0)
			v.short_rep();
		else
			v.rep(kind, 5);
		outcome o = decode(3, 0, 2, v.finish(), static_cast<uint32_t>(v.data.size()));
		EXPECT_EQ(o.result, DECODE_OK);
		EXPECT_EQ(o.out, bytes(v.data.size(), 'q'));
	}
}

TEST(crafted, match_distance_against_pos)
{
	struct {
		uint32_t rep0;
		decode_result expected;
	} const cases[] = {
		{4, DECODE_OK},  // rep0 = pos: copies from out_buf[0]
		{5, DECODE_DATA_ERROR},
		{0x80000000, DECODE_DATA_ERROR},  // never a negative distance
		{0x80000001, DECODE_DATA_ERROR},
		{0xC0000000, DECODE_DATA_ERROR},
		{0xFFFFFFFF, DECODE_DATA_ERROR},  // the largest distance below the end marker
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.rep0);
		lzma_writer w(0, 0, 0);
		for (char ch : std::string("abcd"))
			w.literal(static_cast<uint8_t>(ch));
		w.match(c.rep0, 6);
		w.literal('z');
		bytes stream = w.finish();
		outcome o = decode(0, 0, 0, stream, 11);
		EXPECT_EQ(o.result, c.expected);
		if (c.expected == DECODE_OK)
			EXPECT_EQ(std::string(o.out.begin(), o.out.end()), "abcdabcdabz");
		else
			EXPECT_EQ(std::string(o.out.begin(), o.out.begin() + 5), "abcd\xEE");
	}

	// Distances that come back from rep1 are tested again, and rep0 = pos
	// stays valid further on.
	lzma_writer w(0, 0, 0);
	w.literal('a');
	w.literal('b');
	w.match(2, 2);
	w.match(4, 2);
	w.rep(1, 3);
	w.literal('c');
	w.match(10, 2);
	outcome ok = decode(0, 0, 0, w.finish(), static_cast<uint32_t>(w.data.size()));
	EXPECT_EQ(ok.result, DECODE_OK);
	EXPECT_EQ(ok.out, w.data);
}

TEST(crafted, overlapping_copy_repeats_the_last_byte)
{
	lzma_writer w(3, 0, 2);
	w.literal('x');
	w.match(1, 273);
	w.literal('x');  // matched against 'x' at rep0: all eight bits agree
	w.literal('y');
	bytes stream = w.finish();
	outcome o = decode(3, 0, 2, stream, 276);
	ASSERT_EQ(o.result, DECODE_OK);
	EXPECT_EQ(o.out, w.data);
	EXPECT_EQ(std::count(o.out.begin(), o.out.end(), 'x'), 275);
	EXPECT_EQ(o.out.back(), 'y');
}

TEST(crafted, end_marker_at_any_pos)
{
	lzma_writer empty(1, 2, 2);
	empty.end_marker();
	bytes only_marker = empty.finish();
	for (uint32_t out_size : {0u, 1u, 1000u}) {
		outcome o = decode(1, 2, 2, only_marker, out_size);
		EXPECT_EQ(o.result, DECODE_OK) << out_size;
		EXPECT_TRUE(std::all_of(o.out.begin(), o.out.end(), [](uint8_t b) { return b == FILL; }));
	}

	lzma_writer w(1, 2, 2);
	for (char ch : std::string("hello, "))
		w.literal(static_cast<uint8_t>(ch));
	w.match(7, 7);
	w.end_marker();
	w.literal('!');  // after the marker: never decoded
	bytes stream = w.finish();
	for (uint32_t out_size : {14u, 20u, 10u}) {
		outcome o = decode(1, 2, 2, stream, out_size);
		EXPECT_EQ(o.result, DECODE_OK) << out_size;
		std::string expected = std::string("hello, hello, ").substr(0, out_size);
		expected.resize(out_size, static_cast<char>(FILL));
		EXPECT_EQ(std::string(o.out.begin(), o.out.end()), expected);
	}
}

// After an end marker only the final normalisation may still want a byte:
// for about one length in eight the cut stream decodes every symbol, the
// marker included, and fails only there.
TEST(crafted, end_marker_stream_cut_by_its_last_byte_is_a_data_error)
{
	std::mt19937 rng(9);
	for (uint32_t n = 0; n < 64; n++) {
		bytes data(n);
		for (uint8_t& b : data)
			b = static_cast<uint8_t>(rng());
		lzma_writer w(1, 2, 2);
		for (uint8_t b : data)
			w.literal(b);
		w.end_marker();
		lzma_settings s{1, 2, 2, 64 << 10};
		s.end_marker = true;
		const bytes payload = tool::lzma_compress(data, s);
		const struct {
			const char* source;
			bytes stream;
		} cases[] = {{"writer", w.finish()}, {"liblzma", bytes(payload.begin() + LZMA_HEADER_SIZE, payload.end())}};
		for (const auto& c : cases) {
			SCOPED_TRACE(testing::Message() << c.source << ", " << n << " literals");
			// Room past the marker, so that the loop ends there.
			outcome whole = decode(1, 2, 2, c.stream, n + 8);
			ASSERT_EQ(whole.result, DECODE_OK);
			ASSERT_TRUE(std::equal(data.begin(), data.end(), whole.out.begin()));
			EXPECT_EQ(decode(1, 2, 2, head(c.stream, c.stream.size() - 1), n + 8).result, DECODE_DATA_ERROR);
		}
	}
}

// Decodes `stream` cut to `len` bytes and says whether the output was complete.
struct cut {
	decode_result result;
	bool complete;
};

cut decode_cut(const bytes& stream, size_t len, const bytes& data)
{
	// Every output byte starts out different from the one expected, so a
	// complete output shows that every symbol was decoded.
	bytes in = head(stream, len);
	bytes out(data.size());
	std::transform(data.begin(), data.end(), out.begin(), [](uint8_t b) { return static_cast<uint8_t>(~b); });
	std::vector<uint32_t> probs(probs_count(0, 0));
	decoder_state_record record{0, 0, 0, probs.data()};
	decode_result r = payload_decode(&record, in.data(), static_cast<uint32_t>(in.size()), out.data(),
	                                 static_cast<uint32_t>(out.size()));
	return {r, out == data};
}

TEST(crafted, final_normalisation_with_and_without_a_spare_byte)
{
	// Among short literal streams some end with range below 2^24, so the
	// final normalisation needs one more byte; others end with no byte owed.
	bool seen_owed = false, seen_settled = false;
	std::mt19937 rng(8);
	for (int k = 1; k <= 64 && !(seen_owed && seen_settled); k++) {
		lzma_writer w(0, 0, 0);
		for (int i = 0; i < k; i++)
			w.literal(static_cast<uint8_t>(rng()));
		bytes stream = w.finish();
		size_t needed = stream.size();
		while (needed > 0 && decode_cut(stream, needed - 1, w.data).result == DECODE_OK)
			needed--;
		ASSERT_EQ(decode_cut(stream, needed, w.data).result, DECODE_OK);
		cut short_by_one = decode_cut(stream, needed - 1, w.data);
		ASSERT_EQ(short_by_one.result, DECODE_DATA_ERROR);
		if (short_by_one.complete) {
			// Every symbol decoded, and only the last normalisation failed;
			// any byte in the place of the missing one will do.
			seen_owed = true;
			for (uint8_t spare : {0x00, 0xFF}) {
				bytes b = head(stream, needed - 1);
				b.push_back(spare);
				EXPECT_EQ(decode_cut(b, b.size(), w.data).result, DECODE_OK);
			}
		} else {
			seen_settled = true;
		}
	}
	EXPECT_TRUE(seen_owed);
	EXPECT_TRUE(seen_settled);
}

// Random symbols of every kind through the writer, for properties the
// standard compressor does not allow (lc + lp above 4) and some it does.
TEST(crafted, every_symbol_kind_under_any_properties)
{
	for (uint32_t d : {0u, 8u, 9u, 44u, 0x6Du, 224u}) {
		const auto [lc, lp, pb] = lzma_split_properties(d);
		SCOPED_TRACE(d);
		lzma_writer w(lc, lp, pb);
		test::write_random_symbols(w, d, 3000);
		outcome o = decode(lc, lp, pb, w.finish(), static_cast<uint32_t>(w.data.size()));
		ASSERT_EQ(o.result, DECODE_OK);
		EXPECT_TRUE(o.out == w.data);
	}
}

} // namespace
} // namespace quenmar
