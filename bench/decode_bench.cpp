// Decodes one real multi-megabyte payload with payload_decode and with
// liblzma and prints both throughputs. With --only, runs one decoder once,
// so that callgrind (--toggle-collect=run_<name>) counts just that decoder.
//
//   decode_bench [--runs N] [--save-payload FILE] [FILE...]
//   decode_bench --payload FILE --only quenmar|liblzma
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/decode_payload.h"
#include "tools/files.h"
#include "tools/lzma_tool.h"
#include "tools/mips_libraries.h"

using quenmar::tool::bytes;

namespace {

// The cross toolchain's MIPS libraries: about 6 MB of real MIPS code and data.
const char* const default_inputs[] = {
	"libc.so.6",     "libstdc++.so.6", "libm.so.6",   "libgomp.so.1",
	"libgcc_s.so.1", "ld.so.1",        "libnsl.so.1", "libresolv.so.2",
};

} // namespace

// Turns the decoder's result into 0 for success and 1 for failure, the convention best_seconds and
// main test for. extern "C" leaves the symbol unmangled and noinline keeps a real call, so
// callgrind can switch counting on and off at this name.
extern "C" [[gnu::noinline]] int run_quenmar(const bytes& payload, uint8_t* out, uint32_t out_size)
{
	return quenmar::tool::decode_payload_into(payload, out, out_size) == quenmar::DECODE_OK ? 0 : 1;
}

extern "C" [[gnu::noinline]] int run_liblzma(const bytes& payload, uint8_t* out, uint32_t out_size)
{
	// The alone decoder parses the 13-byte header itself, so it gets the payload whole. UINT64_MAX
	// lifts its memory limit.
	lzma_stream strm = LZMA_STREAM_INIT;
	if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
		return 1;
	strm.next_in = payload.data();
	strm.avail_in = payload.size();
	strm.next_out = out;
	strm.avail_out = out_size;
	lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
	lzma_end(&strm);
	// LZMA_OK also passes, since the output can fill before the decoder reports the end of the
	// stream; total_out then decides. lzma_end frees the internal state but leaves that count
	// readable.
	return (ret == LZMA_STREAM_END || ret == LZMA_OK) && strm.total_out == out_size ? 0 : 1;
}

namespace {

// Keeps the shortest run, the one least disturbed by other work on the host. With runs below 1 it
// would return the 1e30 start value, which main prevents by raising the count to 1.
double best_seconds(int runs, const std::function<int()>& run)
{
	double best = 1e30;
	for (int i = 0; i < runs; i++) {
		auto t0 = std::chrono::steady_clock::now();
		if (run() != 0)
			throw std::runtime_error("decode failed");
		std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
		best = std::min(best, dt.count());
	}
	return best;
}

} // namespace

int main(int argc, char** argv)
try {
	int runs = 5;
	std::string payload_file, save_file, only;
	std::vector<std::string> inputs;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// An option given last, without its value, fails this test and falls through to the "--"
		// case, so a trailing --runs is reported as unknown.
		if (a == "--runs" && i + 1 < argc)
			runs = std::max(1, std::stoi(argv[++i]));
		else if (a == "--payload" && i + 1 < argc)
			payload_file = argv[++i];
		else if (a == "--save-payload" && i + 1 < argc)
			save_file = argv[++i];
		else if (a == "--only" && i + 1 < argc)
			only = argv[++i];
		else if (a.rfind("--", 0) == 0)
			throw std::runtime_error("unknown option " + a);
		else
			inputs.push_back(a);
	}

	// data stays empty with --payload, which turns off the output comparisons below: there is no
	// original to compare with.
	bytes payload, data;
	if (!payload_file.empty()) {
		payload = quenmar::tool::read_file(payload_file);
	} else {
		if (inputs.empty())
			for (const char* library : default_inputs)
				inputs.push_back(quenmar::tool::mips_library(library));
		for (const std::string& f : inputs) {
			bytes b = quenmar::tool::read_file(f);
			data.insert(data.end(), b.begin(), b.end());
		}
		payload = quenmar::tool::lzma_compress(data);  // 0x6D, 2 MiB dictionary
		if (!save_file.empty())
			quenmar::tool::write_file(save_file, payload);
	}
	if (payload.size() < 13)
		throw std::runtime_error("payload shorter than its header");
	const uint32_t out_size = static_cast<uint32_t>(quenmar::tool::lzma_stated_size(payload));
	// Zero filling touches the whole buffer before any clock starts, so the first run does not pay
	// for mapping its pages.
	bytes out(out_size, 0);

	if (!only.empty()) {
		int r;
		if (only == "quenmar")
			r = run_quenmar(payload, out.data(), out_size);
		else if (only == "liblzma")
			r = run_liblzma(payload, out.data(), out_size);
		else
			throw std::runtime_error("--only quenmar or --only liblzma");
		if (r != 0)
			throw std::runtime_error(only + ": decode failed");
		std::printf("%s: decoded %u bytes\n", only.c_str(), out_size);
		return 0;
	}

	double ours = best_seconds(runs, [&] { return run_quenmar(payload, out.data(), out_size); });
	if (!data.empty() && out != data)
		throw std::runtime_error("payload_decode: output differs");
	// Clears the first decoder's output, so that the comparison below cannot pass on bytes left
	// over from it.
	std::fill(out.begin(), out.end(), 0);
	double theirs = best_seconds(runs, [&] { return run_liblzma(payload, out.data(), out_size); });
	if (!data.empty() && out != data)
		throw std::runtime_error("liblzma: output differs");

	// Megabytes of 10^6 decoded bytes: 6,000,000 bytes in 0.05 s print as 120.0 MB/s and 50.0 ms.
	const double mb = out_size / 1e6;
	std::printf("payload: %u bytes decode to %u bytes (properties 0x%02X), best of %d runs\n",
	            static_cast<unsigned>(payload.size()), out_size, payload[0], runs);
	std::printf("payload_decode: %8.1f MB/s  (%.1f ms)\n", mb / ours, ours * 1e3);
	std::printf("liblzma:        %8.1f MB/s  (%.1f ms)\n", mb / theirs, theirs * 1e3);
	// Both decode the same size, so the throughput ratio is the inverse ratio of the times: 0.05 s
	// against liblzma's 0.04 s gives 0.80, and above 1 payload_decode is faster.
	std::printf("throughput ratio payload_decode / liblzma: %.2f\n", theirs / ours);
	return 0;
} catch (const std::exception& e) {
	std::fprintf(stderr, "decode_bench: %s\n", e.what());
	return 1;
}
