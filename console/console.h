// Console output: the UART transmitter, the console write routine, the
// number formatter and the format engine behind printf.
#ifndef QUENMAR_CONSOLE_H
#define QUENMAR_CONSOLE_H

#include <stdarg.h>
#include <stdint.h>

namespace quenmar {

// An output routine: the argument word, a piece of text (not terminated) and
// its length; a length of zero or less is an empty piece.
using output_fn = void (*)(uintptr_t argument, const char* text, int32_t length);

constexpr int32_t PRINT_FIELD_MAX = 256;

void uart_put_char(char byte);
void console_write(uintptr_t argument, const char* text, int32_t length);

int32_t format_number(char* field, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_adjust, char pad, uint32_t upper_case);

void lp_Print(output_fn output, uintptr_t argument, const char* format, va_list arguments);
void printf(const char* format, ...);

} // namespace quenmar

#endif
