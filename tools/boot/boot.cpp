// boot CONTAINER [LINKED]: the boot firmware on an emulated 74Kf. Loads the
// container's segment, starts it, and shows the console as the board's
// serial line would: the transmitted bytes, raw, on stdout. A summary goes
// to stderr. LINKED is the linked loader (default: loader.out beside it).
#include <cstdio>
#include <exception>

#include "tools/boot/emulator.h"

using namespace quenmar;

int main(int argc, char** argv)
{
	if (argc < 2 || argc > 3) {
		std::fprintf(stderr, "usage: boot CONTAINER [LINKED]\n");
		return 2;
	}
	try {
		emu::boot_options options;
		options.image = emu::load_image(argv[1], argc > 2 ? argv[2] : "");
		const emu::boot_result result = emu::boot(options);

		std::fwrite(result.console.data(), 1, result.console.size(), stdout);
		std::fflush(stdout);
		std::fprintf(stderr, "boot: %llu instructions; stopped (%s) at 0x%08x",
		             static_cast<unsigned long long>(result.instructions), emu::stop_name(result.stop),
		             result.stop_pc);
		if (result.handoff.reached)
			std::fprintf(stderr, "; kernel entered at 0x%08x after %llu instructions", result.handoff.cpu.pc,
			             static_cast<unsigned long long>(result.handoff.instructions));
		if (!result.fault.empty())
			std::fprintf(stderr, "; %s", result.fault.c_str());
		std::fprintf(stderr, "\n");
		return result.stop == emu::stop_reason::idle ? 0 : 1;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "boot: %s\n", e.what());
		return 1;
	}
}
