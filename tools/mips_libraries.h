// Where the cross toolchain (a build dependency) keeps its MIPS libraries:
// real MIPS code for the tests, the seeds and the benchmarks.
#ifndef QUENMAR_TOOLS_MIPS_LIBRARIES_H
#define QUENMAR_TOOLS_MIPS_LIBRARIES_H

#include <string>

namespace quenmar::tool {

inline std::string mips_library(const std::string& name)
{
	return "/usr/mipsel-linux-gnu/lib/" + name;
}

} // namespace quenmar::tool

#endif
