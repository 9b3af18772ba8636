// Build step 1: the payload. Compresses a raw kernel into the 13-byte-header
// LZMA form, or takes a ready payload, stating the decoded length in the
// header of one that states none, and says what the loader could not boot.
#include <cstdio>
#include <exception>

#include "image/checks.h"
#include "image/cli.h"
#include "tools/files.h"
#include "tools/lzma_tool.h"

using namespace quenmar;
using namespace quenmar::image;

static const char usage[] =
	"usage: mkpayload --kernel FILE --room N --out OUT\n"
	"       mkpayload --payload FILE --room N --out OUT\n";

// Where a failed run must leave nothing, not even an older payload that a
// later link would take for this one.
static std::string out;

static int refuse(const std::string& source, const std::string& why)
{
	std::fprintf(stderr, "mkpayload: %s: %s\n", source.c_str(), why.c_str());
	tool::discard_file(out);
	return 1;
}

int main(int argc, char** argv)
{
	out = option_value(argc, argv, "out");
	try {
		auto options = parse_options(argc, argv, {"kernel", "payload", "room", "out"});
		if (options.count("kernel") + options.count("payload") != 1 || !options.count("room") ||
		    !options.count("out"))
			throw usage_error("give --kernel or --payload, and --room and --out");
		// The room lies inside KSEG0, which also bounds this tool's memory.
		const uint64_t room = parse_number("room", options["room"]);
		if (room > KSEG_SIZE)
			throw usage_error("--room " + options["room"] + " is beyond KSEG0's " + hex(KSEG_SIZE) + " bytes");

		if (options.count("kernel")) {
			const std::string source = options["kernel"];
			if (std::string why = kernel_refusal(tool::file_size(source), room); !why.empty())
				return refuse(source, why);
			tool::write_file(out, tool::lzma_compress(tool::read_file(source)));  // 0x6D, 2 MiB, exact size
			return 0;
		}

		const std::string source = options["payload"];
		if (const uint64_t length = tool::file_size(source); length > KSEG_SIZE)
			return refuse(source, "the payload is " + std::to_string(length) + " bytes, more than KSEG0's " +
			                              hex(KSEG_SIZE) + " bytes can hold");
		bytes payload = tool::read_file(source);
		if (std::string why = payload_refusal(payload); !why.empty())
			return refuse(source, why);
		if (payload[0] < LZMA_PROPERTIES_LIMIT && tool::lzma_stated_size(payload) == UINT64_MAX)
			if (std::string why = state_decoded_size(payload, room); !why.empty())
				return refuse(source, why);
		for (const auto& warning : payload_warnings(payload, room))
			std::fprintf(stderr, "mkpayload: warning: %s: %s\n", source.c_str(), warning.c_str());
		tool::write_file(out, payload);
		return 0;
	} catch (const usage_error& e) {
		std::fprintf(stderr, "mkpayload: %s\n%s", e.what(), usage);
		tool::discard_file(out);
		return 2;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "mkpayload: %s\n", e.what());
		tool::discard_file(out);
		return 1;
	}
}
