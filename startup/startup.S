/* startup: the image's first instruction, entered by the boot firmware at
 * the load address in kernel mode with its arguments in a0..a3.
 *
 * Contract: no stack yet and no call. Only t0..t3, at, ra and sp are
 * written; a0..a3, gp, k0 and k1 reach loader_run as the firmware left
 * them. Until the final jump everything runs where the firmware put us,
 * reached by relative branches only. */
#include "startup/memory_map.h"

	/* Delay slots are filled by hand, and no macro may use at behind our back. */
	.set	noreorder
	.set	noat

	.section .text.startup, "ax", @progbits
	.globl	startup
	.type	startup, @function
startup:
	/* 1. Processor state: no watchpoints, no pending cause, kernel mode
	 *    with CU0 and interrupts off; Count and Compare from zero. */
	mtc0	$zero, $18		/* WatchLo */
	mtc0	$zero, $19		/* WatchHi */
	mtc0	$zero, $13		/* Cause */
	mfc0	$t0, $12		/* Status */
	lui	$t1, 0x1000
	ori	$t1, $t1, 0x001f
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x001f	/* CU0 set; IE, EXL, ERL, KSU clear */
	mtc0	$t0, $12
	ehb
	mtc0	$zero, $9		/* Count */
	mtc0	$zero, $11		/* Compare */
	ehb

	/* 2. Self-location: ra = running address of here, t0 = displacement
	 *    from the link address. */
	bal	here
	nop
here:	lui	$t1, %hi(here)
	addiu	$t1, $t1, %lo(here)
	beq	$ra, $t1, clear
	subu	$t0, $ra, $t1

	/* 3. Copy the relocation region forward, a word at a time, from where
	 *    we run to LOADER_BASE. */
	lui	$t1, %hi(LOADER_BASE)
	addiu	$t1, $t1, %lo(LOADER_BASE)	/* destination */
	addu	$t0, $t0, $t1			/* source */
	lui	$t2, %hi(variables_start)
	addiu	$t2, $t2, %lo(variables_start)
copy:	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	addiu	$t1, $t1, 4
	bne	$t1, $t2, copy
	sw	$t3, -4($t1)

	/* 4. Write back and invalidate the copy, line by line, so that
	 *    instruction fetch sees it; the end line itself is not touched. */
	lui	$t1, %hi(LOADER_BASE)
	addiu	$t1, $t1, %lo(LOADER_BASE)
	b	lines_test
	nop
lines:	cache	0x15, 0($t1)		/* Hit_Writeback_Inv_D */
	cache	0x10, 0($t1)		/* Hit_Invalidate_I */
	addiu	$t1, $t1, CACHE_LINE_SIZE
lines_test:
	bne	$t1, $t2, lines
	nop
	sync

	/* 5. Clear the eight variable words, on both paths. */
clear:	lui	$t0, %hi(variables_start)
	addiu	$t0, $t0, %lo(variables_start)
	lui	$t1, %hi(variables_end)
	b	clear_test
	addiu	$t1, $t1, %lo(variables_end)
clear_word:
	sw	$zero, 0($t0)
	addiu	$t0, $t0, 4
clear_test:
	bne	$t0, $t1, clear_word
	nop

	/* 6. The stack, leaving the callee's 16-byte argument area. */
	lui	$sp, %hi(stack_top - 16)
	addiu	$sp, $sp, %lo(stack_top - 16)

	/* 7. Into the linked copy. */
	lui	$t0, %hi(loader_run)
	addiu	$t0, $t0, %lo(loader_run)
	jr	$t0
	nop
	.size	startup, . - startup
