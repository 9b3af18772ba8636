// Further images for the boot tests and the benchmark, linked by the
// Makefile's `make image` from a raw kernel or a ready payload. It reuses
// the compiled objects, so every variant carries the same loader code.
#ifndef QUENMAR_TOOLS_BOOT_VARIANT_H
#define QUENMAR_TOOLS_BOOT_VARIANT_H

#include <string>

#include "tools/lzma_tool.h"

namespace quenmar::emu {

// The source tree the harness was built from; its build/ holds the image.
std::string source_dir();

enum class variant_source { kernel, payload };

// Links the image into build/boot-variants/NAME and returns the container's
// path (loader.out lies beside it). The builds share the source tree's
// target objects and host tools, so they are serialised across processes
// by a lock file. Throws std::runtime_error with make's output on failure.
std::string build_variant(const std::string& name, variant_source source, const std::string& file);

// Writes the file only when its contents change, so that make does not
// rebuild a variant from a fixture that is the same as before.
void write_if_changed(const std::string& path, const tool::bytes& data);

// A realistic multi-megabyte kernel of real MIPS machine code: the demo
// kernel (so that it still starts and idles) followed by the cross
// toolchain's C, C++ and maths libraries.
tool::bytes kernel_like(const tool::bytes& demo_kernel);

} // namespace quenmar::emu

#endif
