/* Facts of the SoC and its MIPS32r2 core that the stub, the C++ code, the
 * demo kernel, the emulator and the image tools share. Preprocessor
 * definitions only, so that assembly and the link map can include it. */
#ifndef QUENMAR_PLATFORM_SOC_H
#define QUENMAR_PLATFORM_SOC_H

/* Segments: KSEG0 is cached, KSEG1 uncached; both map physical memory from
 * 0 (virtual = base + physical). */
#define KSEG0_BASE       0x80000000
#define KSEG1_BASE       0xA0000000
#define KSEG_SIZE        0x20000000

/* Device registers and RAM never share a page of this size. */
#define MEMORY_PAGE_SIZE 0x1000

/* Both cache loops step by one line. */
#define CACHE_LINE_SIZE  32
/* CACHE instruction operations. */
#define CACHE_HIT_WRITEBACK_INV_D 0x15
#define CACHE_HIT_INVALIDATE_I    0x10

/* Coprocessor 0 registers, all at select 0. */
#define CP0_COUNT    9
#define CP0_COMPARE  11
#define CP0_STATUS   12
#define CP0_CAUSE    13
#define CP0_WATCHLO  18
#define CP0_WATCHHI  19

/* Status bits the stub sets and clears. */
#define STATUS_CU0   0x10000000
#define STATUS_KSU   0x00000018
#define STATUS_ERL   0x00000004
#define STATUS_EXL   0x00000002
#define STATUS_IE    0x00000001

/* The console UART: 16550 registers 4 bytes apart, THR register 0 and LSR
 * register 5, each accessed as a whole 32-bit word. */
#define UART_TRANSMIT_OFFSET     0x00
#define UART_LINE_STATUS_OFFSET  0x14
/* LSR bit 6 (TEMT): holding register and shift register both empty, so the
 * byte has left the UART. */
#define UART_LSR_TX_EMPTY        0x40
/* THRE and TEMT: what an idle transmitter's LSR reads. */
#define UART_LSR_IDLE            0x60

#endif
