#include "console/console.h"

#include "platform/platform.h"
#include "platform/soc.h"

namespace quenmar {

namespace {

// Every poll is a fresh load of the device; there is no time-out.
void wait_transmitter_empty()
{
	while (!(uart_load_line_status() & UART_LSR_TX_EMPTY)) {
	}
}

} // namespace

// Waiting before and after keeps at most one of our bytes in the UART, and
// the byte has left it when we return.
void uart_put_char(char byte)
{
	wait_transmitter_empty();
	uart_store_transmit(static_cast<uint32_t>(static_cast<int8_t>(byte)));
	wait_transmitter_empty();
}

void console_write(uintptr_t, const char* text, int32_t length)
{
	// The format engine's end call; a one-character NUL field looks the same.
	if (length == 1 && text[0] == '\0')
		return;
	for (int32_t i = 0; i < length; i++) {
		uart_put_char(text[i]);
		if (text[i] == '\n')
			uart_put_char('\r');
	}
}

} // namespace quenmar
