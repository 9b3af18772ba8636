// Build step 1: the payload. Compresses a raw kernel into the 13-byte-header
// LZMA form, or takes a ready payload as it is, and says what the loader
// could not boot.
#include <cstdio>
#include <exception>

#include "image/checks.h"
#include "image/cli.h"

using namespace quenmar;
using namespace quenmar::image;

static const char usage[] =
	"usage: mkpayload --kernel FILE --room N --out OUT\n"
	"       mkpayload --payload FILE --room N --out OUT\n";

static int refuse(const std::string& out, const std::string& source, const std::string& why)
{
	std::fprintf(stderr, "mkpayload: %s: %s\n", source.c_str(), why.c_str());
	std::remove(out.c_str());  // leave no stale payload for a later link
	return 1;
}

int main(int argc, char** argv)
{
	try {
		auto options = parse_options(argc, argv, {"kernel", "payload", "room", "out"});
		if (options.count("kernel") + options.count("payload") != 1 || !options.count("room") ||
		    !options.count("out"))
			throw usage_error("give --kernel or --payload, and --room and --out");
		const uint64_t room = parse_address("room", options["room"]);
		const std::string out = options["out"];

		if (options.count("kernel")) {
			const std::string source = options["kernel"];
			const bytes kernel = tool::read_file(source);
			if (std::string why = kernel_refusal(kernel.size(), room); !why.empty())
				return refuse(out, source, why);
			tool::write_file(out, tool::lzma_compress(kernel));  // this build's 0x6D, 2 MiB, exact size
			return 0;
		}

		const std::string source = options["payload"];
		const bytes payload = tool::read_file(source);
		if (std::string why = payload_refusal(payload); !why.empty())
			return refuse(out, source, why);
		for (const auto& warning : payload_warnings(payload, room))
			std::fprintf(stderr, "mkpayload: warning: %s: %s\n", source.c_str(), warning.c_str());
		tool::write_file(out, payload);
		return 0;
	} catch (const usage_error& e) {
		std::fprintf(stderr, "mkpayload: %s\n%s", e.what(), usage);
		return 2;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "mkpayload: %s\n", e.what());
		return 1;
	}
}
