/* A demo kernel: prints its four argument registers on the console UART,
 * then idles. Linked for, and entered at, KERNEL_ADDRESS. */
#include "config.h"
#include "platform/soc.h"

	.set	noreorder
	.text
	.globl	_start
_start:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	lui	$s4, %hi(CONSOLE_UART_BASE)
	addiu	$s4, $s4, %lo(CONSOLE_UART_BASE)

	la	$a0, greeting
	bal	puts
	nop
	li	$s5, 0			/* register number */
1:	la	$a0, reg_names
	sll	$t0, $s5, 2
	addu	$t0, $t0, $s5		/* five bytes a name */
	addu	$a0, $a0, $t0
	bal	puts
	nop
	beq	$s5, 0, 2f
	move	$a0, $s0
	beq	$s5, 1, 2f
	move	$a0, $s1
	beq	$s5, 2, 2f
	move	$a0, $s2
	move	$a0, $s3
2:	bal	puthex
	nop
	addiu	$s5, $s5, 1
	bne	$s5, 4, 1b
	nop
	la	$a0, line_end
	bal	puts
	nop
idle:	b	idle
	nop

/* puts(a0): NUL-terminated text. Clobbers t0..t2, v0, a0, t9. */
puts:	move	$t9, $ra
3:	lbu	$v0, 0($a0)
	beqz	$v0, 4f
	addiu	$a0, $a0, 1
	bal	putc
	nop
	b	3b
	nop
4:	jr	$t9
	nop

/* puthex(a0): eight hex digits. Clobbers t0..t3, v0, a0, t8, t9. */
puthex:	move	$t8, $ra
	move	$t3, $a0
	li	$t2, 8
5:	srl	$v0, $t3, 28
	sll	$t3, $t3, 4
	sltiu	$t0, $v0, 10
	bnez	$t0, 6f
	addiu	$v0, $v0, '0'
	addiu	$v0, $v0, 'a' - '0' - 10
6:	bal	putc
	addiu	$t2, $t2, -1
	bnez	$t2, 5b
	nop
	jr	$t8
	nop

/* putc(v0): wait for an empty transmitter, send, wait again. */
putc:	lw	$t0, UART_LINE_STATUS_OFFSET($s4)
	andi	$t0, $t0, UART_LSR_TX_EMPTY
	beqz	$t0, putc
	nop
	sw	$v0, UART_TRANSMIT_OFFSET($s4)
7:	lw	$t0, UART_LINE_STATUS_OFFSET($s4)
	andi	$t0, $t0, UART_LSR_TX_EMPTY
	beqz	$t0, 7b
	nop
	jr	$ra
	nop

	/* The texts stay in .text: the kernel is one flat block. */
greeting:
	.asciz	"Demo kernel:"
reg_names:
	.asciz	" a0="
	.asciz	" a1="
	.asciz	" a2="
	.asciz	" a3="
line_end:
	.asciz	"\r\n"
