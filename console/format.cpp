#include "console/console.h"

#include "platform/platform.h"

namespace quenmar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A piece that would not fit the field buffer ends everything here.
[[noreturn]] void fatal_stop(output_fn output, uintptr_t argument)
{
	output(argument, "fatal error in lp_Print!", 24);
	platform_halt();
}

// 2, 8, 10 or 16 for a number conversion, else 0.
uint32_t number_base(char conversion)
{
	switch (conversion) {
	case 'b':
		return 2;
	case 'o':
	case 'O':
		return 8;
	case 'd':
	case 'D':
	case 'u':
	case 'U':
		return 10;
	case 'x':
	case 'X':
		return 16;
	}
	return 0;
}

} // namespace

// Built backwards from the least significant digit, then put in order by one
// reversal; no buffer of its own.
int32_t format_number(char* field, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_adjust, char pad, uint32_t upper_case)
{
	const char ten = upper_case ? 'A' : 'a';
	int32_t n = 0;
	do {
		uint32_t digit = value % base;
		field[n++] = static_cast<char>(digit < 10 ? '0' + digit : ten + (digit - 10));
		value /= base;
	} while (value != 0);
	if (negative)
		field[n++] = '-';

	int32_t length = width > n ? width : n;
	if (left_adjust)
		pad = ' ';
	// Zeros go between the sign and the digits: over the sign, which then
	// moves to the far end (the front, once reversed).
	bool sign_in_front = negative && pad == '0';
	int32_t i = sign_in_front ? n - 1 : n;
	while (i < length)
		field[i++] = pad;
	if (sign_in_front)
		field[length - 1] = '-';

	for (int32_t lo = 0, hi = (left_adjust ? n : length) - 1; lo < hi; lo++, hi--) {
		char c = field[lo];
		field[lo] = field[hi];
		field[hi] = c;
	}
	return length;
}

void lp_Print(output_fn output, uintptr_t argument, const char* format, va_list arguments)
{
	char field[PRINT_FIELD_MAX];

	for (;;) {
		// Literal text goes out in place, never through the field buffer.
		const char* run = format;
		while (*format != '\0' && *format != '%')
			format++;
		if (format - run > PRINT_FIELD_MAX)
			fatal_stop(output, argument);
		output(argument, run, static_cast<int32_t>(format - run));
		if (*format == '\0')
			break;

		// 'l', '-', '0', width, then precision: each at most once and only
		// in this order; whatever comes out of order is the conversion.
		format++;
		if (*format == 'l')
			format++;
		uint32_t left_adjust = 0;
		if (*format == '-') {
			left_adjust = 1;
			format++;
		}
		char pad = ' ';
		if (*format == '0') {
			pad = '0';
			format++;
		}
		uint32_t digits = 0;
		for (; is_digit(*format); format++)
			digits = digits * 10 + static_cast<uint32_t>(*format - '0');
		const int32_t width = static_cast<int32_t>(digits);
		if (*format == '.')
			for (format++; is_digit(*format); format++) {
			}

		const char conversion = *format;
		if (conversion == '\0')
			continue;
		const uint32_t base = number_base(conversion);
		if (base == 0 && conversion != 'c' && conversion != 's') {
			// Unknown: the character itself; flags and width are dropped.
			output(argument, format++, 1);
			continue;
		}
		format++;

		int32_t length;
		if (base != 0) {
			// The field is the larger of the width and the number's own
			// characters, which are at most 33: it is too long exactly when
			// the width is.
			if (width > PRINT_FIELD_MAX)
				fatal_stop(output, argument);
			uint32_t value = va_arg(arguments, uint32_t);
			uint32_t negative = (conversion == 'd' || conversion == 'D') && static_cast<int32_t>(value) < 0;
			if (negative)
				value = 0u - value;
			length = format_number(field, value, base, negative, width, left_adjust, pad, conversion == 'X');
		} else {
			// Character and string fields: space fill, text never cut.
			const char* text;
			int32_t text_length = 1;
			char character;
			if (conversion == 'c') {
				character = static_cast<char>(va_arg(arguments, uint32_t));
				text = &character;
			} else {
				text = va_arg(arguments, const char*);
				for (text_length = 0; text[text_length] != '\0'; text_length++) {
				}
			}
			length = width > text_length ? width : text_length;
			if (length > PRINT_FIELD_MAX)
				fatal_stop(output, argument);
			int32_t start = left_adjust ? 0 : length - text_length;
			for (int32_t i = 0; i < length; i++)
				field[i] = ' ';
			for (int32_t i = 0; i < text_length; i++)
				field[start + i] = text[i];
		}
		output(argument, field, length);
	}
	output(argument, "", 1);
}

void printf(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	lp_Print(console_write, 0, format, arguments);
	va_end(arguments);
}

} // namespace quenmar
