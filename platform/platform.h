// The platform seam: the only operations of the loader that cannot be plain
// C++ over memory. On the target they are the real UART registers, CACHE
// instructions and the hand-off; on the host they are recording doubles.
#ifndef QUENMAR_PLATFORM_H
#define QUENMAR_PLATFORM_H

#include <stdint.h>

#if defined(__mips__)
#include "platform/mips/platform.h"
#else
#include "platform/host/platform.h"
#endif

// Enters the kernel at `entry` with a0..a3 as given, t9 = entry and sp back at
// the initial stack pointer. Never returns.
extern "C" [[noreturn]] void kernel_enter(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                          uintptr_t entry);

#endif
