// The boot of a multi-megabyte kernel on the emulated core, as the board's
// firmware starts it: instructions from the entry to the kernel's first
// instruction, per decoded byte, and the loader's size without its payload.
// Figures only; the instruction counts are exact and do not vary by host.
#include <clocale>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "tools/emulator/emulator.h"
#include "tests/boot/fixtures.h"
#include "tools/elf32.h"

using namespace quenmar;

namespace {

const tool::elf32_symbol& function(const tool::elf32_file& elf, const std::string& prefix)
{
	for (const auto& s : elf.symbols)
		if (s.name.compare(0, prefix.size(), prefix) == 0 && s.size != 0)
			return s;
	throw std::runtime_error("the linked loader has no sized symbol " + prefix + "...");
}

} // namespace

int main()
{
	std::setlocale(LC_NUMERIC, "");  // thousands separators where the locale has them
	try {
		// The boot tests' multi-megabyte image, which the build links.
		const tool::bytes kernel = test::real_mips_code_kernel(tool::read_file(test::demo_kernel_path()));
		const std::string image_name = "real-mips-code-kernel";
		const std::string container = test::test_image_container(image_name);
		const std::string linked_path = test::test_image_linked(image_name);
		const tool::elf32_file linked = tool::elf32_read(linked_path);

		emulator::boot_options options;
		options.image = emulator::load_image(container, linked_path);
		options.stop_at_handoff = true;
		const auto& image = options.image;
		const tool::elf32_symbol& stub = function(linked, "startup");
		const tool::elf32_symbol& decoder = function(linked, "_ZN7quenmar14payload_decode");
		options.count_in = {
			{image.load_address, image.load_address + stub.size},  // the stub runs where it was loaded
			{decoder.value, decoder.value + decoder.size},
		};
		const emulator::boot_result r = emulator::boot(options);
		if (!r.handoff.reached) {
			std::fprintf(stderr, "boot_bench: the kernel was not entered (%s at 0x%08x) %s\n",
			             emulator::stop_name(r.stop), r.stop_pc, r.fault.c_str());
			return 1;
		}

		const uint32_t payload_bytes = uint32_t(image.segment.size() - image.bytes_before_payload);
		const double size = double(kernel.size());
		const uint64_t total = r.handoff.instructions, in_stub = r.counted_in[0], in_decoder = r.counted_in[1];
		std::printf("kernel: %'zu bytes of MIPS code (demo kernel, libc, libstdc++, libm), payload %'u bytes\n",
		            kernel.size(), payload_bytes);
		std::printf("MIPS instructions, entry to the kernel's first: %'14llu\n", (unsigned long long)total);
		std::printf("  start-up stub (copy, cache lines)            %'14llu\n", (unsigned long long)in_stub);
		std::printf("  payload_decode                               %'14llu\n", (unsigned long long)in_decoder);
		std::printf("  the rest (console, header, cache lines)      %'14llu\n",
		            (unsigned long long)(total - in_stub - in_decoder));
		std::printf("instructions per decoded byte: %.1f in all, %.1f in payload_decode (target: 60 or fewer)\n",
		            double(total) / size, double(in_decoder) / size);

		const auto* text = tool::elf32_find_section(linked, ".text");
		const auto* rodata = tool::elf32_find_section(linked, ".rodata");
		const uint32_t code = rodata ? rodata->address - text->address : image.bytes_before_payload;
		std::printf("loader without payload: %'u bytes (code %'u, constant data %'u with alignment) "
		            "(target: under 5,628)\n",
		            image.bytes_before_payload, code, image.bytes_before_payload - code);
		return 0;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "boot_bench: %s\n", e.what());
		return 1;
	}
}
