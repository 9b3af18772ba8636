#include "tests/boot/fixtures.h"

#include <algorithm>
#include <stdexcept>

#include "board.h"
#include "decoder/lzma_format.h"
#include "startup/memory_map.h"
#include "tools/lzma_tool.h"
#include "tools/mips_libraries.h"

namespace quenmar::test {

namespace {

void set_stated_size(bytes& payload, uint64_t size)
{
	for (uint32_t i = 0; i < 8; i++)
		payload[LZMA_SIZE_OFFSET + i] = uint8_t(size >> (8 * i));
}

std::string build_path(const std::string& path)
{
	return std::string(QUENMAR_BUILD_DIR) + "/" + path;
}

// Every image is a directory of the same files: the build directory for the
// main one, test-images/NAME for the tests' ones.
const char* const CONTAINER = "loader.elf";

std::string test_image_file(const std::string& name, const char* file)
{
	return build_path("test-images/" + name + "/" + file);
}

// EARLY_END bytes and an end marker, in a header that states more.
bytes ends_early(uint64_t stated)
{
	tool::lzma_settings settings;
	settings.end_marker = true;
	bytes payload = tool::lzma_compress(patterned_kernel(EARLY_END), settings);
	set_stated_size(payload, stated);
	return payload;
}

} // namespace

std::string demo_kernel_path()
{
	return build_path("demo/kernel.bin");
}

std::string loader_container()
{
	return build_path(CONTAINER);
}

std::string test_image_container(const std::string& name)
{
	return test_image_file(name, CONTAINER);
}

std::string test_image_linked(const std::string& name)
{
	return test_image_file(name, "loader.out");
}

std::string test_image_standard_payload(const std::string& name)
{
	return test_image_file(name, "standard.lzma");
}

bytes patterned_kernel(uint32_t size)
{
	bytes kernel(size);
	for (uint32_t i = 0; i < size; i++)
		kernel[i] = uint8_t(i * 37 + 11);
	return kernel;
}

bytes real_mips_code_kernel(const bytes& demo_kernel)
{
	bytes kernel = demo_kernel;
	for (const char* library : {"libc.so.6", "libstdc++.so.6", "libm.so.6"}) {
		const bytes code = tool::read_file(tool::mips_library(library));
		kernel.insert(kernel.end(), code.begin(), code.end());
	}
	// As much as this board carries: the room below the loader, and a payload
	// whose image, reserved region, stack and work area end within RAM and
	// whose relocation copy stays below the loader. The payload is taken as
	// half the kernel at most (MIPS code packs to about a quarter), and the
	// loader's code and texts as 64 KiB at most.
	const tool::lzma_settings as_built;  // how mkpayload packs a KERNEL
	const int64_t above_loader = int64_t(MEMORY_SIZE) - (LOADER_BASE - KSEG0_BASE) - VARIABLES_SIZE - STACK_SIZE -
	                             4 * int64_t(probs_count(as_built.properties.lc, as_built.properties.lp));
	const int64_t payload_room = std::min<int64_t>(above_loader, KERNEL_ROOM) - RESERVED_SIZE - 0x10000;
	const int64_t length = std::min<int64_t>({int64_t(kernel.size()), KERNEL_ROOM, 2 * payload_room});
	kernel.resize(size_t(std::max<int64_t>(length, int64_t(demo_kernel.size()))));
	return kernel;
}

bytes fixture(const std::string& file, const bytes& demo_kernel)
{
	// A stream long enough that half of it stops decoding in the middle.
	const auto longer_kernel = [&] {
		bytes kernel = real_mips_code_kernel(demo_kernel);
		kernel.resize(std::min(kernel.size(), demo_kernel.size() + 256 * 1024));
		return kernel;
	};

	if (file == "properties-225.lzma") {
		bytes payload = tool::lzma_compress(demo_kernel);
		payload[0] = LZMA_PROPERTIES_LIMIT;
		return payload;
	}
	if (file == "truncated.lzma") {
		const bytes good = tool::lzma_compress(longer_kernel());
		return bytes(good.begin(), good.begin() + good.size() / 2);
	}
	// The room below the loader, full and one byte past it: the same short
	// stream, so that the stated size alone tells them apart.
	if (file == "room-full.lzma")
		return ends_early(KERNEL_ROOM);
	if (file == "oversized.lzma")
		return ends_early(uint64_t(KERNEL_ROOM) + 1);
	if (file == "unknown-size.lzma") {
		// The standard compressor's form: all 64 size bits set, an end marker.
		tool::lzma_settings settings;
		settings.end_marker = true;
		settings.size_known = false;
		return tool::lzma_compress(demo_kernel, settings);
	}
	if (file == "end-marker-early.lzma")
		return ends_early(EARLY_END_STATED);
	for (uint32_t size : {0u, 1u, 32u, 33u})
		if (file == "kernel-size-" + std::to_string(size) + ".lzma")
			return tool::lzma_compress(patterned_kernel(size));
	if (file == "real-mips-code-kernel.kernel")
		return real_mips_code_kernel(demo_kernel);
	throw std::runtime_error("no fixture named " + file);
}

} // namespace quenmar::test
