// emulator [--budget N] CONTAINER [LINKED]: the boot firmware on an emulated
// 74Kf. Loads the container's segment, starts it, and shows the console as
// the board's serial line would: the transmitted bytes, raw, on stdout. A
// summary goes to stderr. LINKED is the linked loader (default: loader.out
// beside it). N is the instruction budget; a run that spends it fails and
// says where the loader was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tools/emulator/emulator.h"

using namespace quenmar;

namespace {

constexpr uint64_t DEFAULT_BUDGET = 2'000'000'000;

int usage()
{
	std::fprintf(stderr, "usage: emulator [--budget N] CONTAINER [LINKED]\n");
	return 2;
}

} // namespace

int main(int argc, char** argv)
{
	uint64_t budget = DEFAULT_BUDGET;
	int first = 1;
	if (argc > 2 && std::strcmp(argv[1], "--budget") == 0) {
		char* end = nullptr;
		budget = std::strtoull(argv[2], &end, 0);
		if (*argv[2] == '\0' || *end != '\0' || budget == 0)
			return usage();
		first = 3;
	}
	if (argc - first < 1 || argc - first > 2)
		return usage();
	try {
		emulator::boot_options options;
		options.image = emulator::load_image(argv[first], argc - first > 1 ? argv[first + 1] : "");
		options.instruction_budget = budget;
		const emulator::boot_result result = emulator::boot(options);

		std::fwrite(result.console.data(), 1, result.console.size(), stdout);
		std::fflush(stdout);
		std::fprintf(stderr, "emulator: %llu instructions; stopped (%s) at 0x%08x",
		             static_cast<unsigned long long>(result.instructions), emulator::stop_name(result.stop),
		             result.stop_pc);
		if (result.handoff.reached)
			std::fprintf(stderr, "; kernel entered at 0x%08x after %llu instructions", result.handoff.cpu.pc,
			             static_cast<unsigned long long>(result.handoff.instructions));
		if (result.stop == emulator::stop_reason::budget)
			std::fprintf(stderr, "; the budget of %llu ran out %s", static_cast<unsigned long long>(budget),
			             emulator::describe_stop(result, options).c_str());
		if (!result.fault.empty())
			std::fprintf(stderr, "; %s", result.fault.c_str());
		if (result.uart_dropped || result.cache_ops_dropped || result.stub_events_dropped || result.console_dropped)
			std::fprintf(stderr,
			             "; records full, not kept: %zu UART accesses, %zu cache ops, %zu stub events, "
			             "%zu console bytes",
			             result.uart_dropped, result.cache_ops_dropped, result.stub_events_dropped,
			             result.console_dropped);
		std::fprintf(stderr, "\n");
		return result.stop == emulator::stop_reason::idle ? 0 : 1;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "emulator: %s\n", e.what());
		return 1;
	}
}
