/*
 * Prints the closing message, then hands over to platform_halt, which does not return.
 */
#include "loader/loader.h"

#include "console/console.h"
#include "platform/platform.h"

namespace quenmar {

void system_halt()
{
	printf("\nSystem halted!\n");
	platform_halt();
}

} // namespace quenmar
