// Command lines of the image tools: `--name value` pairs, all required.
#ifndef QUENMAR_IMAGE_CLI_H
#define QUENMAR_IMAGE_CLI_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenmar::image {

struct usage_error : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// Accepts exactly one of each `allowed` option (those in a group of
// alternatives are checked by the caller).
inline std::map<std::string, std::string> parse_options(int argc, char** argv,
                                                        const std::vector<std::string>& allowed)
{
	std::map<std::string, std::string> options;
	for (int i = 1; i < argc; i += 2) {
		const std::string name = argv[i];
		bool known = false;
		for (const auto& a : allowed)
			known = known || name == "--" + a;
		if (!known)
			throw usage_error("unknown option " + name);
		if (i + 1 >= argc)
			throw usage_error(name + " needs a value");
		if (argv[i + 1][0] == '\0')
			throw usage_error(name + " is empty");
		if (!options.emplace(name.substr(2), argv[i + 1]).second)
			throw usage_error(name + " given twice");
	}
	return options;
}

// The value of one option, for what a failed run must clean up even when
// its command line is wrong; empty when not given.
inline std::string option_value(int argc, char** argv, const std::string& name)
{
	for (int i = 1; i + 1 < argc; i += 2)
		if (argv[i] == "--" + name)
			return argv[i + 1];
	return {};
}

// Decimal, 0x hexadecimal or 0 octal, as the shell and make write them.
inline uint64_t parse_number(const std::string& name, const std::string& text)
{
	size_t used = 0;
	uint64_t value = 0;
	try {
		value = std::stoull(text, &used, 0);
	} catch (const std::exception&) {
		used = 0;
	}
	if (text.empty() || used != text.size() || text[0] == '-')
		throw usage_error("--" + name + " wants a number, not \"" + text + "\"");
	return value;
}

inline uint32_t parse_address(const std::string& name, const std::string& text)
{
	const uint64_t value = parse_number(name, text);
	if (value > UINT32_MAX)
		throw usage_error("--" + name + " " + text + " is not a 32-bit address");
	return uint32_t(value);
}

} // namespace quenmar::image

#endif
