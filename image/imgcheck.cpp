// Run after the link: refuses an image whose memory map the board cannot
// hold, or whose load address the relocation copy cannot survive. The
// loader tests none of this itself.
#include <cstdio>
#include <exception>

#include "image/checks.h"
#include "image/cli.h"
#include "tools/elf32.h"
#include "tools/files.h"

using namespace quenmar;
using namespace quenmar::image;

static const char usage[] =
	"usage: imgcheck --linked ELF --payload FILE --kernel-address A --memory-size M\n";

int main(int argc, char** argv)
{
	try {
		auto options = parse_options(argc, argv, {"linked", "payload", "kernel-address", "memory-size"});
		if (options.size() != 4)
			throw usage_error("give --linked, --payload, --kernel-address and --memory-size");
		const uint32_t kernel_address = parse_address("kernel-address", options["kernel-address"]);
		const uint64_t memory_size = parse_number("memory-size", options["memory-size"]);

		const tool::elf32_file linked = tool::elf32_read(options["linked"]);
		const link_layout layout{
			tool::elf32_symbol_value(linked, "startup"),
			tool::elf32_symbol_value(linked, "variables_start"),
			tool::elf32_symbol_value(linked, "decoder_workspace"),
		};
		const std::vector<std::string> refusals =
			link_refusals(layout, tool::read_file(options["payload"]), kernel_address, memory_size);
		for (const auto& refusal : refusals)
			std::fprintf(stderr, "imgcheck: %s: %s\n", options["linked"].c_str(), refusal.c_str());
		return refusals.empty() ? 0 : 1;
	} catch (const usage_error& e) {
		std::fprintf(stderr, "imgcheck: %s\n%s", e.what(), usage);
		return 2;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "imgcheck: %s\n", e.what());
		return 1;
	}
}
