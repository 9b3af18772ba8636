// The transmitter and the console write routine against the recording UART:
// every register access, in order.
#include "console/console.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

namespace quenmar {
namespace {

// A wait that never ends is cut off after this many loads.
constexpr size_t LOAD_LIMIT = 16;

// One word per access: "L" a load showing the transmitter empty, "l" one
// that does not, and a store as the byte it sends in hex.
std::string trace()
{
	std::string out;
	for (const host::uart_access& access : host::uart_accesses()) {
		if (!out.empty())
			out += ' ';
		if (access.store) {
			char byte[3];
			std::snprintf(byte, sizeof byte, "%02x", access.value & 0xFF);
			out += byte;
		} else {
			out += access.value & 0x40 ? "L" : "l";
		}
	}
	return out;
}

std::string repeat(const std::string& word, size_t count)
{
	std::string out;
	for (size_t i = 0; i < count; i++)
		out += (i ? " " : "") + word;
	return out;
}

struct write_case {
	const char* what;
	const char* text; // nullptr where no byte may be read
	int32_t length;
	std::vector<uint32_t> line_status; // the first loads, then `afterwards`
	uint32_t afterwards;
	std::string accesses;
	bool waits_for_ever;
};

const std::string EVERY_BYTE = "L 61 L"; // one store between two polls

const write_case WRITE_CASES[] = {
	{"end call", "\0", 1, {}, 0x60, "", false},
	{"line feed", "\n", 1, {}, 0x60, "L 0a L L 0d L", false},
	{"length 0", nullptr, 0, {}, 0x60, "", false},
	{"length -1", nullptr, -1, {}, 0x60, "", false},
	{"most negative length", nullptr, INT32_MIN, {}, 0x60, "", false},
	{"two NULs", "\0\0", 2, {}, 0x60, "L 00 L L 00 L", false},
	{"own carriage return kept", "a\n\r", 3, {}, 0x60, "L 61 L L 0a L L 0d L L 0d L", false},
	{"two line feeds", "\n\n", 2, {}, 0x60, "L 0a L L 0d L L 0a L L 0d L", false},
	{"NUL inside a piece", "a\nb\0c", 5, {}, 0x60,
	 "L 61 L L 0a L L 0d L L 62 L L 00 L L 63 L", false},
	{"control and high bytes", "\t\r\x80\xff", 4, {}, 0x60, "L 09 L L 0d L L 80 L L ff L", false},
	{"one plain byte", "a", 1, {}, 0x60, EVERY_BYTE, false},
	{"empty from the fourth load", "a", 1, {0x20, 0x00, 0xFFFFFFBF}, 0x40, "l l l L 61 L", false},
	{"only bit 5", "a", 1, {}, 0x20, repeat("l", LOAD_LIMIT), true},
	{"every bit but bit 6", "a", 1, {}, 0xFFFFFFBF, repeat("l", LOAD_LIMIT), true},
	{"never empty after the store", "a", 1, {0x40}, 0x20, "L 61 " + repeat("l", LOAD_LIMIT - 1), true},
};

// Returns false when the load limit cut a wait short.
bool write(uintptr_t argument, const char* text, int32_t length)
{
	std::jmp_buf halt;
	host::halt_target = &halt;
	if (setjmp(halt) != 0) {
		host::halt_target = nullptr;
		return false;
	}
	console_write(argument, text, length);
	host::halt_target = nullptr;
	return true;
}

TEST(console_write, makes_exactly_the_register_accesses)
{
	for (const write_case& c : WRITE_CASES) {
		for (uintptr_t argument : {uintptr_t{0}, uintptr_t{1}, ~uintptr_t{0}}) {
			SCOPED_TRACE(c.what);
			SCOPED_TRACE(argument);
			host::uart_reset();
			host::uart_script_line_status(c.line_status, c.afterwards);
			host::uart_halt_after_loads(LOAD_LIMIT);
			EXPECT_EQ(write(argument, c.text, c.length), !c.waits_for_ever);
			EXPECT_EQ(trace(), c.accesses);
		}
	}
}

} // namespace
} // namespace quenmar
