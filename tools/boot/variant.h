// Further images for the boot tests and the benchmark, linked by the
// Makefile's `make image` from a raw kernel or a ready payload. It reuses
// the compiled objects, so every variant carries the same loader code.
#ifndef QUENMAR_TOOLS_BOOT_VARIANT_H
#define QUENMAR_TOOLS_BOOT_VARIANT_H

#include <string>

namespace quenmar::emu {

// The source tree the harness was built from; its build/ holds the image.
std::string source_dir();

enum class variant_source { kernel, payload };

// Links the image into build/boot-variants/NAME and returns the container's
// path (loader.out lies beside it). The builds share the source tree's
// target objects and host tools, so they are serialised across processes
// by a lock file. Throws std::runtime_error with make's output on failure.
std::string build_variant(const std::string& name, variant_source source, const std::string& file);

} // namespace quenmar::emu

#endif
