// Every input that the settings check and the image tools refuse: the exit
// status, the message that names it, and nothing left on disk (neither a
// new output, nor a temporary, nor the older output that stood there).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <glob.h>

#include <set>

#include "board.h"
#include "image/checks.h"
#include "startup/memory_map.h"
#include "tests/image/fixture.h"
#include "tools/lzma_tool.h"

namespace quenmar::test {
namespace {

using image::hex;

// Bytes that do not compress, so that outputs are about as long as inputs.
bytes noise(size_t length)
{
	bytes data(length);
	// The seed is fixed, so each call with the same length gives the same bytes and a shorter
	// result is a prefix of a longer one. The top byte of x is taken because the low bits of such
	// a generator repeat after short periods.
	uint32_t x = 12345;
	for (auto& b : data) {
		x = x * 1103515245 + 12345;
		b = uint8_t(x >> 24);
	}
	return data;
}

bytes with_stated_size(bytes payload, uint64_t size)
{
	// The size field is little-endian: for 2^32 the byte at index 4 becomes 1 and the other seven
	// 0. The payload must already hold a full header, since nothing here extends it.
	for (uint32_t i = 0; i < 8; i++)
		payload[LZMA_SIZE_OFFSET + i] = uint8_t(size >> (8 * i));
	return payload;
}

bytes standard_form(const bytes& kernel, bool end_marker = true)
{
	// Without a known size the header's eight size bytes are all ones, and only an end marker can
	// tell a decoder where the data stops. Passing false for the marker therefore makes a stream
	// whose end nothing states.
	tool::lzma_settings settings;
	settings.size_known = false;
	settings.end_marker = end_marker;
	return tool::lzma_compress(kernel, settings);
}

// For the shell, whatever the text holds.
std::string quoted(const std::string& text)
{
	// Inside single quotes the shell takes everything literally except the quote itself, so that
	// one is written by closing the string, adding an escaped quote and opening it again: a'b
	// becomes 'a'\''b'.
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

class refusals : public scratch_dir {
protected:
	// Looks at the names directly in the scratch directory, without descending into folders or
	// reading contents. Being a set, the result can be compared before and after a command
	// whatever order the directory is read in.
	std::set<std::string> listing() const
	{
		std::set<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(dir))
			names.insert(entry.path().filename().string());
		return names;
	}
};

TEST_F(refusals, image_tools)
{
	const std::string kernel = put("kernel.bin", noise(5000));
	const std::string empty = put("empty.bin", {});
	std::filesystem::create_directory(path("folder"));
	// Long enough that the outputs made from it pass the 4 KiB limit of the full-disk cases. The
	// noise matters for mkpayload, whose compressed output would otherwise be much shorter.
	const std::string image = put("image.bin", noise(100000));
	const std::string room = std::to_string(KERNEL_ROOM);
	const std::string mkpayload = std::string(MKPAYLOAD) + " --room " + room + " --out " + quoted(path("out"));
	const std::string mkelf = std::string(MKELF) + " --out " + quoted(path("out"));
	const std::string payload = " --payload " + quoted(path("in.lzma"));
	// Writes fail with EFBIG past 4 KiB, as on a full disk.
	const std::string small_disk = "trap '' XFSZ; ulimit -f 8; ";

	// Status 1 goes with a file, payload or address that is refused and with a failed write;
	// status 2 goes with options that are missing, contradictory, empty or unusable, such as a
	// room of 0xFFFFFFFF. Several cases sit right at a limit: a 5000-byte kernel for a room of
	// 4999, or 3000 decoded bytes for a room of 2999. In the KSEG0 case only 4096 bytes remain
	// above 0x9FFFF000, so the 100000-byte image runs past 0xA0000000.
	const struct {
		const char* name;
		std::string command;
		// An empty value means that no in.lzma is written, so the case of an empty payload has to
		// name empty.bin in its command instead.
		bytes input;  // in.lzma, when not empty
		int status;
		// A part of the message, not the whole of it, so wording around it may change without
		// touching the table.
		std::string says;
	} cases[] = {
		{"an empty kernel", mkpayload + " --kernel " + quoted(empty), {}, 1, "empty.bin: the kernel is empty"},
		{"a kernel one byte longer than the room",
		 std::string(MKPAYLOAD) + " --room 4999 --out " + quoted(path("out")) + " --kernel " + quoted(kernel), {}, 1,
		 "1 byte too long for the room of 4999 bytes"},
		{"a missing kernel", mkpayload + " --kernel " + quoted(path("missing")), {}, 1,
		 "cannot read " + path("missing") + ": No such file or directory"},
		{"a directory as the kernel", mkpayload + " --kernel " + quoted(path("folder")), {}, 1,
		 "cannot read " + path("folder") + ": it is a directory"},
		{"a payload shorter than its header", mkpayload + payload, bytes(LZMA_HEADER_SIZE - 1, 0x5D), 1,
		 "12 bytes, shorter than the 13-byte LZMA header"},
		{"an empty payload", mkpayload + " --payload " + quoted(empty), {}, 1,
		 "0 bytes, shorter than the 13-byte LZMA header"},
		{"a payload that states 0 bytes", mkpayload + payload, with_stated_size(tool::lzma_compress(noise(10)), 0), 1,
		 "states a decoded size of 0 bytes: there is nothing to boot"},
		{"a payload that states 2^32 bytes", mkpayload + payload,
		 with_stated_size(tool::lzma_compress(noise(10)), uint64_t(1) << 32), 1,
		 "states a decoded size of 0x100000000, whose low 32 bits, all that the loader reads, are 0"},
		{"no stated size and no end marker", mkpayload + payload, standard_form(noise(3000), false), 1,
		 "ends after 3000 bytes of data without an end marker"},
		{"no stated size and data beyond the room",
		 std::string(MKPAYLOAD) + " --room 2999 --out " + quoted(path("out")) + payload, standard_form(noise(3000)), 1,
		 "runs on past the room of 2999 bytes (0x00000BB7)"},
		{"no stated size and an end marker first", mkpayload + payload, standard_form({}), 1,
		 "end marker comes first: there is nothing to boot"},
		{"no stated size, and a room beyond KSEG0",
		 std::string(MKPAYLOAD) + " --room 0xFFFFFFFF --out " + quoted(path("out")) + payload,
		 standard_form(noise(3000)), 2, "--room 0xFFFFFFFF is beyond KSEG0's 0x20000000 bytes"},
		{"a room that is no number", std::string(MKPAYLOAD) + " --room 12x --out " + quoted(path("out")) +
		 " --kernel " + quoted(kernel), {}, 2, "--room wants a number, not \"12x\""},
		{"an empty option", std::string(MKPAYLOAD) + " --kernel '' --room " + room + " --out " + quoted(path("out")),
		 {}, 2, "--kernel is empty"},
		{"no room", std::string(MKPAYLOAD) + " --kernel " + quoted(kernel) + " --out " + quoted(path("out")), {}, 2,
		 "give --kernel or --payload, and --room and --out"},
		{"a kernel and a payload", mkpayload + " --kernel " + quoted(kernel) + payload, {}, 2,
		 "give --kernel or --payload"},
		{"a payload written to a full disk", small_disk + mkpayload + " --kernel " + quoted(image), {}, 1,
		 "cannot write " + path("out") + ": File too large"},
		{"a container at address 0", mkelf + " --image " + quoted(image) + " --address 0", {}, 1,
		 "--address 0x00000000 is not in KSEG0"},
		{"a container at an address in KSEG1", mkelf + " --image " + quoted(image) + " --address 0xA0001000", {}, 1,
		 "--address 0xA0001000 is not in KSEG0"},
		{"a container at an unaligned address", mkelf + " --image " + quoted(image) + " --address " +
		 std::to_string(KERNEL_ADDRESS + CACHE_LINE_SIZE), {}, 1, "is not a multiple of 0x00001000"},
		{"a container past the end of KSEG0", mkelf + " --image " + quoted(image) + " --address 0x9FFFF000", {}, 1,
		 "100000 bytes from 0x9FFFF000 run past the end of KSEG0"},
		{"a directory as the image", mkelf + " --image " + quoted(path("folder")) + " --address " +
		 std::to_string(KERNEL_ADDRESS), {}, 1, "it is a directory"},
		{"a container written to a full disk", small_disk + mkelf + " --image " + quoted(image) + " --address " +
		 std::to_string(KERNEL_ADDRESS), {}, 1, "cannot write " + path("out") + ": File too large"},
		{"a container into a missing folder", std::string(MKELF) + " --image " + quoted(image) + " --address " +
		 std::to_string(KERNEL_ADDRESS) + " --out " + quoted(path("missing/out")), {}, 1,
		 "cannot write " + path("missing/out") + ": No such file or directory"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The previous case's payload goes first. Left in place, it would be counted among this
		// case's inputs, and a command naming in.lzma could read stale data.
		std::filesystem::remove(path("in.lzma"));
		if (!c.input.empty())
			put("in.lzma", c.input);
		// Taken before the older output is put in place, so that the comparison at the end demands
		// that out is gone. The stderr.txt of an earlier run is dropped from both listings,
		// because run creates it in any case.
		std::set<std::string> inputs = listing();
		inputs.erase("stderr.txt");
		// An older output where the command writes: it must not survive.
		const bool writes_out = c.command.find(quoted(path("out"))) != std::string::npos;
		if (writes_out)
			put("out", {1, 2, 3});
		const tool_run r = run(c.command);
		EXPECT_EQ(r.status, c.status) << r.errors;
		EXPECT_NE(r.errors.find(c.says), std::string::npos) << c.says << " in: " << r.errors;
		std::set<std::string> left = listing();
		left.erase("stderr.txt");
		EXPECT_EQ(left, inputs) << "something left on disk";
	}
}

TEST_F(refusals, a_device_as_the_output_stays_as_it_is)
{
	// Opening /dev/full works and writing to it fails, so a tool that treated it as an ordinary
	// output would fail later with another message. The expected text shows that the kind of file
	// is what gets it refused.
	const tool_run r = run(std::string(MKPAYLOAD) + " --kernel " + quoted(put("kernel.bin", noise(100))) +
	                       " --room 4096 --out /dev/full");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.errors.find("cannot write /dev/full: it is not a regular file"), std::string::npos) << r.errors;
	struct stat st;
	ASSERT_EQ(stat("/dev/full", &st), 0);
	// Still a character device means that it was neither deleted as a failed output nor replaced
	// by a renamed temporary.
	EXPECT_TRUE(S_ISCHR(st.st_mode));
	glob_t found;
	// The search covers names that begin with the output's own name and a dot. The check is not
	// fatal, so globfree is reached either way.
	EXPECT_EQ(glob("/dev/full.*", 0, nullptr, &found), GLOB_NOMATCH) << "a temporary left beside it";
	globfree(&found);
}

// The settings as the Makefile passes them: this build's, with one changed.
class settings : public scratch_dir {
protected:
	void SetUp() override
	{
		// The base has to run first, since put writes into the directory that it creates.
		scratch_dir::SetUp();
		kernel = put("kernel.bin", noise(100));
	}
	// Builds a full command line of valid settings and appends the changed one after them instead
	// of replacing it. This relies on the last word for a name being the one that counts, and
	// tests append further words to the result in the same way.
	std::string command(const std::string& changed) const
	{
		// The first argument is the path of a kernel that make would build itself. No file of that
		// name is created here, which the last test uses when it passes the same path as KERNEL.
		std::string line = std::string(CHECK_SETTINGS) + " " + quoted(path("made.bin"));
		const struct {
			const char* name;
			std::string value;
		} settings[] = {
			{"LOADER_BASE", hex(LOADER_BASE)},          {"KERNEL_ADDRESS", hex(KERNEL_ADDRESS)},
			{"CONSOLE_UART_BASE", hex(CONSOLE_UART_BASE)}, {"STACK_SIZE", hex(STACK_SIZE)},
			{"MEMORY_SIZE", hex(MEMORY_SIZE)},          {"KERNEL", kernel},
			{"PAYLOAD", ""},
		};
		for (const auto& s : settings)
			line += " " + quoted(std::string(s.name) + "=" + s.value);
		return line + (changed.empty() ? "" : " " + quoted(changed));
	}
	std::string kernel;
};

TEST_F(settings, refused_with_the_setting_its_value_and_what_it_must_be)
{
	// KSEG0 and KSEG1 are two views of the same physical memory, so subtracting one base and
	// adding the other gives the same location in the other segment. The cases below use this to
	// build addresses that are right except for their segment.
	const uint32_t kseg_end = KSEG0_BASE + KSEG_SIZE;
	put("empty.bin", {});
	std::filesystem::create_directory(path("folder"));
	// Each of these names a file that exists: make still could not carry it.
	const std::string odd_names[] = {"with space.bin", "with'quote.bin", "with%.bin", "with$.bin", "with#.bin",
	                                 "with:.bin"};
	for (const auto& name : odd_names)
		put(name, noise(10));

	// Each value breaks one rule as narrowly as it can. 4294967296 is 2^32, one more than 32 bits
	// hold. 0x3F0 and 0x100010 are multiples of 16, so only the range from 1 KiB to 1 MiB refuses
	// them. A MEMORY_SIZE equal to the loader's physical address ends just before the loader's
	// first byte, and OR-ing the UART's physical address with 0xFFF and adding 1 gives the end of
	// its page, so that memory would take in the whole page.
	const struct {
		std::string setting;
		std::string says;
	} cases[] = {
		{"KERNEL_ADDRESS=banana", "KERNEL_ADDRESS=banana is not a 32-bit number: write it in hex (0x...) or in decimal"},
		{"LOADER_BASE=" + hex(LOADER_BASE) + "u", "LOADER_BASE=" + hex(LOADER_BASE) + "u is not a 32-bit number"},
		{"STACK_SIZE=", "STACK_SIZE= is not a 32-bit number"},
		{"MEMORY_SIZE=4294967296", "MEMORY_SIZE=4294967296 is not a 32-bit number"},
		{"MEMORY_SIZE=0x100000000", "MEMORY_SIZE=0x100000000 is not a 32-bit number"},
		{"KERNEL_ADDRESS=" + hex(KERNEL_ADDRESS - KSEG0_BASE + KSEG1_BASE),
		 "is in KSEG1, not in KSEG0 (0x80000000 to 0x9FFFFFFF): in KSEG0 the same memory is " + hex(KERNEL_ADDRESS)},
		{"KERNEL_ADDRESS=" + hex(KERNEL_ADDRESS + 4), "KERNEL_ADDRESS=" + hex(KERNEL_ADDRESS + 4) +
		 " is not a multiple of 0x00001000: the container's one segment"},
		{"KERNEL_ADDRESS=" + hex(LOADER_BASE), "is not below LOADER_BASE=" + hex(LOADER_BASE)},
		{"LOADER_BASE=" + hex(LOADER_BASE - KSEG0_BASE), "LOADER_BASE=" + hex(LOADER_BASE - KSEG0_BASE) +
		 " is a physical address, not in KSEG0"},
		{"LOADER_BASE=" + hex(LOADER_BASE + CACHE_LINE_SIZE / 2), "is not a multiple of " + hex(CACHE_LINE_SIZE)},
		{"CONSOLE_UART_BASE=" + hex(CONSOLE_UART_BASE - KSEG1_BASE),
		 "is a physical address, not in KSEG1 (0xA0000000 to 0xBFFFFFFF, where the UART is seen uncached): "
		 "in KSEG1 the same memory is " + hex(CONSOLE_UART_BASE)},
		{"CONSOLE_UART_BASE=" + hex(CONSOLE_UART_BASE - KSEG1_BASE + KSEG0_BASE),
		 "is in KSEG0, not in KSEG1 (0xA0000000 to 0xBFFFFFFF, where the UART is seen uncached): "
		 "in KSEG1 the same memory is " + hex(CONSOLE_UART_BASE)},
		{"CONSOLE_UART_BASE=" + hex(CONSOLE_UART_BASE + 2), "is not a multiple of 0x00000004"},
		{"CONSOLE_UART_BASE=0xFFFF0000", "is outside KSEG0 and KSEG1, not in KSEG1"},
		{"STACK_SIZE=" + hex(STACK_SIZE + 8), "is not a multiple of 0x00000010"},
		{"STACK_SIZE=0x3F0", "STACK_SIZE=0x000003F0 is not from 0x00000400 (1 KiB) to 0x00100000 (1 MiB)"},
		{"STACK_SIZE=0x100010", "STACK_SIZE=0x00100010 is not from"},
		{"MEMORY_SIZE=" + hex(kseg_end - KSEG0_BASE + 1), "is beyond the 0x20000000 bytes that KSEG0 reaches"},
		{"MEMORY_SIZE=" + hex(LOADER_BASE - KSEG0_BASE),
		 "does not reach LOADER_BASE=" + hex(LOADER_BASE) + " (physical " + hex(LOADER_BASE - KSEG0_BASE) + ")"},
		{"MEMORY_SIZE=" + hex(((CONSOLE_UART_BASE - KSEG1_BASE) | 0xFFF) + 1),
		 "reaches the 4 KiB page of the console UART's registers at physical " + hex(CONSOLE_UART_BASE - KSEG1_BASE)},
		{"KERNEL=", "KERNEL is empty: give the path of a file"},
		{"KERNEL=" + path("missing"), "KERNEL=" + path("missing") + " does not exist"},
		{"KERNEL=" + path("folder"), "is a directory, not a file"},
		{"PAYLOAD=/dev/null", "PAYLOAD=/dev/null is not a regular file"},
		{"PAYLOAD=" + path("missing"), "PAYLOAD=" + path("missing") + " does not exist"},
	};
	const auto expect_refused = [&](const std::string& setting, const std::string& says) {
		SCOPED_TRACE(setting);
		const tool_run r = run(command(setting));
		EXPECT_EQ(r.status, 1) << r.errors;
		// Searching backwards from position 0 can only match at the start, so this asks for the
		// prefix rather than for the word somewhere in the text.
		EXPECT_EQ(r.errors.rfind("settings: ", 0), 0u) << r.errors;
		EXPECT_NE(r.errors.find(says), std::string::npos) << says << " in: " << r.errors;
	};
	for (const auto& c : cases)
		expect_refused(c.setting, c.says);
	// These files exist, so the message must be about the character and not about a missing file.
	// The quoting in command brings each name through the shell unchanged.
	for (const auto& name : odd_names)
		expect_refused("KERNEL=" + path(name), "holds a character that make cannot carry in a file name");
}

TEST_F(settings, every_refusal_at_once)
{
	// The two added words come after the valid STACK_SIZE and KERNEL and override them, which
	// makes three bad settings in one run. A check that stopped at the first would leave two of
	// the names out of the message.
	const tool_run r = run(command("KERNEL_ADDRESS=banana") + " STACK_SIZE=1 KERNEL=");
	EXPECT_EQ(r.status, 1);
	for (const char* name : {"KERNEL_ADDRESS=", "STACK_SIZE=", "KERNEL is empty"})
		EXPECT_NE(r.errors.find(name), std::string::npos) << name << " in: " << r.errors;
}

TEST_F(settings, accepted_in_one_spelling)
{
	// Returns what the check prints on stdout. The braces keep the redirection to out.txt apart
	// from the one to /dev/null that run adds; without them the later one would win and the file
	// would stay empty. The checks inside are non-fatal because a fatal one cannot be used in a
	// function that returns a value.
	const auto canonical = [&](const std::string& line) {
		const tool_run r = run("{ " + line + " > " + quoted(path("out.txt")) + "; }");
		EXPECT_EQ(r.status, 0) << r.errors;
		EXPECT_EQ(r.errors, "");
		const bytes text = tool::read_file(path("out.txt"));
		return std::string(text.begin(), text.end());
	};
	// The five numbers come out in a fixed order, separated by single spaces and ended by a
	// newline. KERNEL and PAYLOAD are checked but not printed, so the last two calls expect the
	// same line.
	const std::string expected = hex(LOADER_BASE) + " " + hex(KERNEL_ADDRESS) + " " + hex(CONSOLE_UART_BASE) + " " +
	                             hex(STACK_SIZE) + " " + hex(MEMORY_SIZE) + "\n";
	EXPECT_EQ(canonical(command("")), expected);
	EXPECT_EQ(canonical(command("KERNEL_ADDRESS=" + std::to_string(KERNEL_ADDRESS))), expected);
	// A capital X and four extra zeros make twelve hex digits, so the value has to decide whether
	// a number fits in 32 bits, not the count of its digits.
	EXPECT_EQ(canonical(command("MEMORY_SIZE=0X0000" + hex(MEMORY_SIZE).substr(2))), expected);
	EXPECT_EQ(canonical(command("STACK_SIZE=00" + std::to_string(STACK_SIZE))), expected) << "read as decimal, not octal";
	// The demo kernel, which make builds, need not exist yet; a PAYLOAD
	// leaves KERNEL unused.
	EXPECT_EQ(canonical(command("KERNEL=" + path("made.bin"))), expected);
	EXPECT_EQ(canonical(command("PAYLOAD=" + kernel) + " KERNEL="), expected);
}

} // namespace
} // namespace quenmar::test
