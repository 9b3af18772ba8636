// A kernel compressed by the standard compressor, as a user brings it: its
// header states no size and its stream ends with an end marker. The build
// states the decoded length; the loader then boots it like any other.
#include <gtest/gtest.h>

#include <algorithm>

#include "config.h"
#include "tests/boot/fixtures.h"
#include "tools/emulator/emulator.h"
#include "tools/lzma_tool.h"

using namespace quenmar;
using namespace quenmar::emulator;
using tool::bytes;

namespace {

TEST(payload_boot, standard_compressors_output_boots_with_the_kernel_byte_for_byte)
{
	const bytes demo_kernel = tool::read_file(test::demo_kernel_path());
	const bytes kernel = test::real_mips_code_kernel(demo_kernel);
	ASSERT_GT(kernel.size(), demo_kernel.size());
	const std::string image = "real-mips-code-kernel-xz";
	const bytes standard = tool::read_file(test::test_image_standard_payload(image));
	ASSERT_EQ(tool::lzma_stated_size(standard), UINT64_MAX) << "not the standard compressor's form";

	boot_options options;
	options.image = load_image(test::test_image_container(image));
	options.scramble_memory = true;
	const boot_result r = boot(options);
	ASSERT_EQ(r.stop, stop_reason::idle) << stop_name(r.stop) << " " << r.fault;
	EXPECT_NE(r.console.find("Decompressing kernel... done!\n"), std::string::npos) << r.console;
	ASSERT_TRUE(r.handoff.reached);
	EXPECT_EQ(r.handoff.cpu.pc, uint32_t(KERNEL_ADDRESS));
	const uint8_t* at = r.at(KERNEL_ADDRESS, uint32_t(kernel.size()));
	const auto differ = std::mismatch(kernel.begin(), kernel.end(), at);
	EXPECT_EQ(differ.first, kernel.end()) << "first difference at offset " << differ.first - kernel.begin();
}

} // namespace
