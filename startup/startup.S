/* startup: the image's first instruction, entered by the boot firmware at
 * the load address in kernel mode with its arguments in a0..a3.
 *
 * Contract: no stack yet and no call. Only t0..t3, ra and sp are written;
 * a0..a3, gp, k0 and k1 reach loader_run as the firmware left them, and
 * .set noat keeps at untouched too. Until the final jump everything runs
 * where the firmware put us, reached by relative branches only. */
#include "startup/memory_map.h"

/* The Status bits cleared: interrupts off, no exception or error level,
 * kernel mode. */
#define STATUS_CLEARED (STATUS_KSU | STATUS_ERL | STATUS_EXL | STATUS_IE)

	/* Delay slots are filled by hand, and no macro may use at behind our back. */
	.set	noreorder
	.set	noat

	.section .text.startup, "ax", @progbits
	.globl	startup
	.type	startup, @function
startup:
	/* 1. Processor state: no watchpoints, no pending cause, kernel mode
	 *    with CU0 and interrupts off; Count and Compare from zero. */
	mtc0	$zero, $CP0_WATCHLO
	mtc0	$zero, $CP0_WATCHHI
	mtc0	$zero, $CP0_CAUSE
	mfc0	$t0, $CP0_STATUS
	/* OR in CU0 and the cleared bits, then XOR the cleared bits out: each
	 * ends the same whatever it was. */
	lui	$t1, STATUS_CU0 >> 16
	ori	$t1, $t1, STATUS_CLEARED
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_CLEARED
	mtc0	$t0, $CP0_STATUS
	ehb
	mtc0	$zero, $CP0_COUNT
	mtc0	$zero, $CP0_COMPARE
	ehb

	/* 2. Self-location: ra = running address of here, t0 = displacement
	 *    from the link address. */
	bal	here
	nop				/* delay slot */
here:	lui	$t1, %hi(here)
	addiu	$t1, $t1, %lo(here)
	beq	$ra, $t1, clear
	subu	$t0, $ra, $t1		/* delay slot: runs on both paths */

	/* 3. Copy the relocation region forward, a word at a time, from where
	 *    we run to LOADER_BASE. The region ends at variables_start, so it
	 *    takes in the reserved region above the payload: RESERVED_SIZE
	 *    bytes that nothing reads or writes once we run, holding whatever
	 *    followed the loaded image. Copying it on every boot gives both
	 *    loops one line-aligned end, and the image's last partial line no
	 *    case of its own. */
	lui	$t1, %hi(LOADER_BASE)
	addiu	$t1, $t1, %lo(LOADER_BASE)	/* destination */
	addu	$t0, $t0, $t1			/* source */
	lui	$t2, %hi(variables_start)
	addiu	$t2, $t2, %lo(variables_start)
copy:	lw	$t3, 0($t0)
	addiu	$t0, $t0, 4
	addiu	$t1, $t1, 4
	bne	$t1, $t2, copy
	sw	$t3, -4($t1)		/* delay slot: the store of this word */

	/* 4. Write back and invalidate the copy, line by line, so that
	 *    instruction fetch sees it; the end line itself is not touched. */
	lui	$t1, %hi(LOADER_BASE)
	addiu	$t1, $t1, %lo(LOADER_BASE)
	b	lines_test
	nop				/* delay slot */
lines:	cache	CACHE_HIT_WRITEBACK_INV_D, 0($t1)
	cache	CACHE_HIT_INVALIDATE_I, 0($t1)
	addiu	$t1, $t1, CACHE_LINE_SIZE
lines_test:
	bne	$t1, $t2, lines
	nop				/* delay slot */
	/* The sync is the last barrier, and the jump in step 7 a plain jr
	 * (no ehb, no jr.hb), on purpose: every line of the copy is written
	 * back and gone from both caches, so its target is a fresh fetch from
	 * memory. */
	sync

	/* 5. Clear the eight variable words, on both paths. */
clear:	lui	$t0, %hi(variables_start)
	addiu	$t0, $t0, %lo(variables_start)
	lui	$t1, %hi(variables_end)
	b	clear_test
	addiu	$t1, $t1, %lo(variables_end)	/* delay slot */
clear_word:
	sw	$zero, 0($t0)
	addiu	$t0, $t0, 4
clear_test:
	bne	$t0, $t1, clear_word
	nop				/* delay slot */

	/* 6. The stack. */
	lui	$sp, %hi(initial_stack_pointer)
	addiu	$sp, $sp, %lo(initial_stack_pointer)

	/* 7. Into the linked copy. */
	lui	$t0, %hi(loader_run)
	addiu	$t0, $t0, %lo(loader_run)
	jr	$t0
	nop				/* delay slot */
	.size	startup, . - startup
