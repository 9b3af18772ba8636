/*
 * Writes decoded code back from the data cache and drops stale instruction lines before the kernel
 * is entered.
 */
#include "loader/loader.h"

#include "platform/platform.h"
#include "startup/memory_map.h"

namespace quenmar {

void cache_sync_range(uintptr_t start, uint32_t length)
{
	if (length == 0)
		return;
	const uintptr_t mask = ~static_cast<uintptr_t>(CACHE_LINE_SIZE - 1);
	const uintptr_t last = (start + length - 1) & mask;
	for (uintptr_t line = start & mask;; line += CACHE_LINE_SIZE) {
		cache_writeback_invalidate_data(line);
		cache_invalidate_instruction(line);
		// Testing for equality after the work lets a range end at the top of the address space
		// without wrapping past the end.
		if (line == last)
			break;
	}
}

} // namespace quenmar
