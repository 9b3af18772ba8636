/* Link map of the raw image: startup, code, constant data, payload last;
 * then, above the image, the reserved region, the variables, the stack and
 * the decoder work area. Preprocessed with the memory map's definitions. */
#include "startup/memory_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = LOADER_BASE;
	/* Word alignment is all the code needs; no padding between routines. */
	.text : SUBALIGN(4) {
		KEEP(*(.text.startup))
		*(.text .text.*)
	}
	.rodata : {
		*(.rodata .rodata.*)
	}
	. = ALIGN(4);
	.payload : {
		payload_start = .;
		KEEP(*(.payload))
		payload_end = .;
	}

	variables_start = ALIGN(payload_end, CACHE_LINE_SIZE) + RESERVED_SIZE;
	variables_end = variables_start + VARIABLES_SIZE;
	stack_top = variables_end + STACK_SIZE;
	/* Leaves the callee's 16-byte argument area; set by the stub and again
	 * at the hand-off. */
	initial_stack_pointer = stack_top - 16;
	decoder_workspace = stack_top;

	/* The eight variable words, in this order. */
	payload_remaining = variables_start + 0;
	payload_cursor = variables_start + 4;
	decoder_state = variables_start + 8;	/* lc, lp, pb, probs */
	kernel_size = variables_start + 24;
	kernel_address = variables_start + 28;

	/* The image holds no writable data: any would be lost by the copy
	 * semantics and cleared nowhere. */
	.writable (NOLOAD) : {
		*(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
		*(.init_array* .fini_array* .ctors* .dtors*)
		*(.got .got.*)
	}

	/DISCARD/ : {
		*(.comment) *(.note .note.*) *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo)
		*(.pdr) *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.mdebug.*)
	}
}

ASSERT(startup == LOADER_BASE, "loader: startup is not the image's first byte")
/* payload_end is where the emitted image (.text, .rodata, .payload) ends:
 * nothing follows the payload in its section, and the other two end
 * before it starts. */
ASSERT(payload_end == ADDR(.payload) + SIZEOF(.payload), "loader: something follows the payload")
ASSERT(ADDR(.rodata) + SIZEOF(.rodata) <= payload_start && ADDR(.text) + SIZEOF(.text) <= payload_start,
       "loader: the payload is not the image's last part")
ASSERT(SIZEOF(.writable) == 0, "loader: the image must hold no writable data")
ASSERT(variables_start % CACHE_LINE_SIZE == 0, "loader: variables_start is not line aligned")
