// Whole-file reads and writes for the host tools and the tests.
#ifndef QUENMAR_TOOLS_FILES_H
#define QUENMAR_TOOLS_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quenmar::tool {

using bytes = std::vector<uint8_t>;

// Regular files only. Each throws std::runtime_error naming the path and
// the reason. A failed write_file leaves neither the new file nor an older
// one at the path.
uint64_t file_size(const std::string& path);
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
// Removes a regular file (or a link) at the path, if there is one.
void discard_file(const std::string& path);

} // namespace quenmar::tool

#endif
