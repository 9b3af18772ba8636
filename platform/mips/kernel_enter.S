/* kernel_enter(a0, a1, a2, a3, entry): the last thing the loader does.
 * The boot arguments are already in a0..a3; the entry is the fifth
 * argument, in the caller's argument area at 16(sp). */
#include "startup/memory_map.h"

	.set	noreorder
	.set	noat
	.text
	.globl	kernel_enter
	.type	kernel_enter, @function
kernel_enter:
	lw	$t9, 16($sp)
	/* Drop every frame: the kernel gets the initial stack pointer. */
	lui	$sp, %hi(initial_stack_pointer)
	jr	$t9
	addiu	$sp, $sp, %lo(initial_stack_pointer)	/* delay slot */
	.size	kernel_enter, . - kernel_enter
