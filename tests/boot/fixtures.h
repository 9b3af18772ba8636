// What the boot tests' images carry. mkfixtures writes each fixture for the
// build (tests/boot/images.mk links an image from it); the tests call the
// same functions for the bytes they expect.
#ifndef QUENMAR_TESTS_BOOT_FIXTURES_H
#define QUENMAR_TESTS_BOOT_FIXTURES_H

#include <string>

#include "tools/files.h"

namespace quenmar::test {

using tool::bytes;

// What the Makefile writes into its build directory and the tests read; the
// Makefile names the same files where it makes them. The demo kernel, the
// main image's container, and of test image NAME (tests/boot/images.mk) its
// container, its linked loader and, for one made with the standard
// compressor, that compressor's file.
std::string demo_kernel_path();
std::string loader_container();
std::string test_image_container(const std::string& name);
std::string test_image_linked(const std::string& name);
std::string test_image_standard_payload(const std::string& name);

// A kernel of `size` bytes of a fixed pattern.
bytes patterned_kernel(uint32_t size);

// How many bytes of patterned_kernel the payloads that end early at an end
// marker hold (end-marker-early, room-full, oversized).
constexpr uint32_t EARLY_END = 100;
// What end-marker-early states: twice as much.
constexpr uint32_t EARLY_END_STATED = 2 * EARLY_END;

// A realistic multi-megabyte kernel of real MIPS machine code: the demo
// kernel (so that it still starts and idles) followed by the cross
// toolchain's C, C++ and maths libraries, cut to what the board can carry.
bytes real_mips_code_kernel(const bytes& demo_kernel);

// The fixture FILE (a name from images.mk with its extension: NAME.lzma, a
// payload; NAME.kernel, a raw kernel). Throws std::runtime_error for a name
// it does not know.
bytes fixture(const std::string& file, const bytes& demo_kernel);

} // namespace quenmar::test

#endif
