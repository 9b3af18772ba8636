// The format engine through a recording output routine (every piece, with
// its length, the empty ones and the end call) and printf through the
// recording UART (the bytes on the line).
#include "console/console.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>

namespace quenmar {
namespace {

using pieces = std::vector<std::string>;

// Built by count because a plain "\0" literal would convert to an empty string. The end call
// passes one NUL with length 1, so it looks the same as the piece from a %c of 0.
const std::string END(1, '\0');
const std::string FATAL = "fatal error in lp_Print!";
// Not an output call: marks that the engine stopped instead of returning.
const std::string HALTED = "<halted>";
constexpr uintptr_t ARGUMENT = 0x5EED;

// Filled by record; run clears it first and returns a copy, so earlier results in a table stay
// intact.
pieces recorded;

void record(uintptr_t argument, const char* text, int32_t length)
{
	EXPECT_EQ(argument, ARGUMENT);
	EXPECT_GE(length, 0);
	// A negative length has already failed the check above; taking it as 0 keeps it from becoming
	// a huge size in the string constructor.
	recorded.emplace_back(text, length > 0 ? length : 0);
}

// Formats through record and returns the pieces in call order. A halt comes back through setjmp
// with a non-zero value; the pieces written before it are kept, with HALTED behind them.
pieces run(const char* format, ...)
{
	recorded.clear();
	va_list arguments;
	va_start(arguments, format);
	std::jmp_buf halt;
	host::halt_target = &halt;
	if (setjmp(halt) == 0)
		lp_Print(record, ARGUMENT, format, arguments);
	else
		recorded.push_back(HALTED);
	// The jmp_buf lives in this frame, so the pointer must not outlast the call.
	host::halt_target = nullptr;
	va_end(arguments);
	return recorded;
}

// One field between the empty runs around a lone conversion.
pieces lone(const std::string& field) { return {"", field, "", END}; }

const std::string TEXT_256(256, 't');
const std::string TEXT_257(257, 't');
const std::string FORMAT_LONG_TAIL = "ab%d" + TEXT_257;

struct print_case {
	const char* what;
	pieces got;
	pieces want;
};

TEST(lp_print, literal_runs_and_end_call)
{
	// A literal run is put out before each conversion and after the last, even when empty, so "%%"
	// gives "", "%", "" and the end call. A format that stops inside a conversion gives no field,
	// just the empty last run: "ab%-08" yields "ab", "" and the end call.
	const print_case cases[] = {
		{"empty format", run(""), {"", END}},
		{"no conversion", run("plain\ttext\n"), {"plain\ttext\n", END}},
		{"percent", run("%%"), lone("%")},
		{"percent with width", run("%5%"), lone("%")},
		{"percent with flags", run("%-05%"), lone("%")},
		{"start message", run("Starting kernel at %08x...\n\n", 0x80001000u),
		 {"Starting kernel at ", "80001000", "...\n\n", END}},
		{"start message, short address", run("Starting kernel at %08x...\n\n", 0x1000u),
		 {"Starting kernel at ", "00001000", "...\n\n", END}},
		{"ends in %", run("ab%"), {"ab", "", END}},
		{"ends in flags and width", run("ab%-08"), {"ab", "", END}},
		{"ends in precision", run("ab%.5"), {"ab", "", END}},
		{"high bytes are text", run("\x80\xff%d\xfe", 1), {"\x80\xff", "1", "\xfe", END}},
	};
	for (const print_case& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(lp_print, number_conversions)
{
	// The order is fixed: one l, then -, then 0, then the width. A character out of turn is taken
	// as the conversion itself: in "%0-5d%d" the '-' is printed, "5d" is plain text and 7 goes to
	// the second %d, since an unknown conversion takes no argument.
	const print_case cases[] = {
		{"zero", run("%d", 0), lone("0")},
		{"negative", run("%d", -5), lone("-5")},
		{"most negative", run("%d", INT32_MIN), lone("-2147483648")},
		{"unsigned all ones", run("%u", 0xFFFFFFFFu), lone("4294967295")},
		{"binary all ones", run("%b", 0xFFFFFFFFu), lone(std::string(32, '1'))},
		{"octal", run("%o", 8), lone("10")},
		{"hex", run("%x", 0xABC), lone("abc")},
		{"upper hex", run("%X", 0xABC), lone("ABC")},
		{"unsigned takes no sign", run("%u", -5), lone("4294967291")},
		{"upper-case D, O, U", run("%D %O %U", -5, 8, 0xFFFFFFFFu),
		 {"", "-5", " ", "10", " ", "4294967295", "", END}},
		{"l is skipped", run("%ld %lx", -5, 0xABC), {"", "-5", " ", "abc", "", END}},
		{"second l is the conversion", run("%lld%d", 7), {"", "l", "d", "7", "", END}},
		{"l after -", run("%-ld%d", 7), {"", "l", "d", "7", "", END}},
		{"l then left adjust", run("%l-5d", 42), lone("42   ")},
		{"precision ignored", run("%.5d", 42), lone("42")},
		{"width and precision", run("%5.2d", 42), lone("   42")},
		{"bare point", run("%.x", 42), lone("2a")},
		{"- after 0 is the conversion", run("%0-5d%d", 7), {"", "-", "5d", "7", "", END}},
		{"zeros behind the 0 flag are width", run("%00012d", 7), lone("000000000007")},
		{"zero-filled negative", run("%06d", -42), lone("-00042")},
		{"left adjust drops the zeros", run("%-06d|", -42), {"", "-42   ", "|", END}},
		{"unknown takes no argument", run("%k%d", 5), {"", "k", "", "5", "", END}},
		{"upper-case B is unknown, not binary", run("%B%d", 5), {"", "B", "", "5", "", END}},
		{"unknown drops its width", run("%300k"), lone("k")},
	};
	for (const print_case& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(lp_print, character_and_string_fields)
{
	// %c keeps the low byte, so 0x142 prints as 'B' (0x42), and it puts out one character even for
	// width 0. The wide NUL case states its length, 3, because a string made from the literal
	// alone would end at the NUL.
	const print_case cases[] = {
		{"character", run("%c", 0x41), lone("A")},
		{"low 8 bits", run("%c", 0x142), lone("B")},
		{"right adjusted", run("%3c", 'A'), lone("  A")},
		{"0 flag ignored", run("%03c", 'A'), lone("  A")},
		{"left adjusted", run("%-3c", 'A'), lone("A  ")},
		{"width 0", run("%0c", 'A'), lone("A")},
		{"NUL", run("%c", 0), lone(END)},
		{"NUL in a wider field", run("%3c", 0), lone(std::string("  \0", 3))},
		{"string right adjusted", run("%8s", "hey"), lone("     hey")},
		{"string left adjusted", run("%-8s", "hey"), lone("hey     ")},
		{"string never cut", run("%2s", "hello"), lone("hello")},
		{"string 0 flag ignored", run("%05s", "hey"), lone("  hey")},
		{"string precision ignored", run("%.1s", "hey"), lone("hey")},
		{"empty string", run("%s", ""), lone("")},
		{"string with line feed", run("%s", "a\nb"), lone("a\nb")},
	};
	for (const print_case& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

// Widths are read modulo 2^32 as signed values.
TEST(lp_print, width_wraps)
{
	// 2^32 + 10 wraps to 10, hence nine spaces and the digit. 2^31 wraps to the most negative
	// value, which pads nothing. 2^32 + 257 wraps to 257 and so still hits the piece limit.
	const print_case cases[] = {
		{"2^32 + 10", run("%4294967306d", 5), lone("         5")},
		{"2^31 number", run("%2147483648d", 5), lone("5")},
		{"2^31 string", run("%2147483648s", "hey"), lone("hey")},
		{"2^31 character", run("%2147483648c", 'A'), lone("A")},
		{"2^32 character", run("%4294967296c", 'A'), lone("A")},
		{"2^32 + 257", run("%4294967553d", 5), {"", FATAL, HALTED}},
	};
	for (const print_case& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

// 256 characters make a piece; 257 stop everything before a byte of the
// piece is built or written. A missing test would overflow the field
// buffer, which AddressSanitizer reports.
TEST(lp_print, piece_limit)
{
	// The "x" shows that the run before a field is already out when the field is found too long.
	// The fatal text goes through the same routine, and no end call follows it.
	const print_case cases[] = {
		{"run of 256", run(TEXT_256.c_str()), {TEXT_256, END}},
		{"run of 257", run(TEXT_257.c_str()), {FATAL, HALTED}},
		{"run of 257 after a field", run(FORMAT_LONG_TAIL.c_str(), 3), {"ab", "3", FATAL, HALTED}},
		{"number of 256", run("%256d", 5), lone(std::string(255, ' ') + "5")},
		{"zero-filled number of 256", run("%0256d", -5), lone("-" + std::string(254, '0') + "5")},
		{"character of 256", run("%-256c", 'A'), lone("A" + std::string(255, ' '))},
		{"string of 256 by width", run("%256s", "hey"), lone(std::string(253, ' ') + "hey")},
		{"string of 256", run("%s", TEXT_256.c_str()), lone(TEXT_256)},
		{"number of 257", run("x%257d", 5), {"x", FATAL, HALTED}},
		{"zero-filled number of 257", run("x%0257d", 5), {"x", FATAL, HALTED}},
		{"left-adjusted number of 257", run("x%-257d", 5), {"x", FATAL, HALTED}},
		{"character of 257", run("x%257c", 'A'), {"x", FATAL, HALTED}},
		{"string of 257 by width", run("x%257s", "hey"), {"x", FATAL, HALTED}},
		{"string of 257", run("x%s", TEXT_257.c_str()), {"x", FATAL, HALTED}},
	};
	for (const print_case& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

// printf through console_write onto the recording UART.
template <typename... Args>
std::string line(const char* format, Args... arguments)
{
	host::uart_reset();
	std::jmp_buf halt;
	host::halt_target = &halt;
	// Changed only after the jump back; a local changed between setjmp and the jump would have an
	// indeterminate value.
	bool halted = false;
	if (setjmp(halt) == 0)
		quenmar::printf(format, arguments...);
	else
		halted = true;
	host::halt_target = nullptr;
	return host::uart_bytes_sent() + (halted ? HALTED : "");
}

TEST(printf, bytes_on_the_line)
{
	// Line feeds gain their carriage return after formatting, so those from arguments do too. A
	// lone NUL is the same piece as the end call and sends nothing; padded to width 3 it is an
	// ordinary piece and its NUL is sent.
	const struct {
		const char* what;
		std::string got;
		std::string want;
	} cases[] = {
		{"empty format", line(""), ""},
		{"start message", line("Starting kernel at %08x...\n\n", 0x80001000u),
		 "Starting kernel at 80001000...\n\r\n\r"},
		{"line feed from an argument", line("%s|%c", "a\nb", '\n'), "a\n\rb|\n\r"},
		{"NUL character sends nothing", line("<%c>", 0), "<>"},
		{"NUL in a wider field is sent", line("<%3c>", 0), std::string("<  \0>", 5)},
		{"fatal text follows what went before", line(FORMAT_LONG_TAIL.c_str(), 3),
		 "ab3" + FATAL + HALTED},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

// The last access of every printf is a poll that saw the transmitter empty:
// the message has left the UART when printf returns.
TEST(printf, returns_with_the_transmitter_empty)
{
	host::uart_reset();
	// Only bit 0x40 ends a wait: the first poll takes two loads, the poll after 'h' three, and
	// later polls one each.
	host::uart_script_line_status({0x00, 0x40, 0x20, 0x20, 0x40}, 0x40);
	quenmar::printf("hi\n");
	const std::vector<host::uart_access>& accesses = host::uart_accesses();
	ASSERT_FALSE(accesses.empty());
	EXPECT_FALSE(accesses.back().store);
	EXPECT_EQ(host::uart_bytes_sent(), "hi\n\r");
	// Each of the four bytes sent costs a poll, a store and a poll; the three scripted loads
	// without 0x40 come on top, 15 in all.
	EXPECT_EQ(accesses.size(), 4u * 3 + 3);
}

} // namespace
} // namespace quenmar
