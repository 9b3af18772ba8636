// The main sequence, cache synchronisation and the halt path.
#ifndef QUENMAR_LOADER_H
#define QUENMAR_LOADER_H

#include <stdint.h>

namespace quenmar {

extern "C" {
extern uintptr_t kernel_address;
[[noreturn]] void loader_run(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
}

void cache_sync_range(uintptr_t start, uint32_t length);
[[noreturn]] void system_halt();

} // namespace quenmar

#endif
