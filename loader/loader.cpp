#include "loader/loader.h"

#include "console/console.h"
#include "decoder/decoder.h"
#include "platform/platform.h"
#include "startup/memory_map.h"

#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

namespace quenmar {

extern "C" void loader_run(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
	printf("\n\nQuenmar kernel loader for MIPS based SoC\n");
	printf("Runs at " STRINGIFY(LOADER_BASE) ", decodes the kernel to " STRINGIFY(KERNEL_ADDRESS) "\n");

	kernel_address = KERNEL_ADDRESS;
	payload_cursor = payload_start;
	payload_remaining = static_cast<uint32_t>(payload_end - payload_start);

	if (payload_read_header() != DECODE_OK) {
		printf("Incorrect LZMA stream properties!\n");
		system_halt();
	}

	printf("Decompressing kernel... ");
	decoder_state.probs = decoder_workspace;
	// A size the header states but the room below the loader cannot hold
	// (the unknown size of a streamed payload among them) would decode over
	// the running loader: refuse it before a byte is written.
	if (kernel_size > LOADER_BASE - kernel_address ||
	    payload_decode(&decoder_state, payload_cursor, payload_remaining,
	                   reinterpret_cast<uint8_t*>(kernel_address), kernel_size) != DECODE_OK) {
		printf("failed, ");
		printf("data error!\n");
		system_halt();
	}
	printf("done!\n");

	cache_sync_range(kernel_address, kernel_size);
	printf("Starting kernel at %08x...\n\n", static_cast<uint32_t>(kernel_address));
	kernel_enter(a0, a1, a2, a3, kernel_address);
}

} // namespace quenmar
