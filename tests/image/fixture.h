// Runs the image tools as the build does, in a scratch directory per test.
#ifndef QUENMAR_TESTS_IMAGE_FIXTURE_H
#define QUENMAR_TESTS_IMAGE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/files.h"

namespace quenmar::test {

using tool::bytes;

// Gives a test a private directory and a way to run a shell command in which the exit status and
// the stderr text come back together. Input files go in through put, their paths go into the
// command line, and run leaves its own stderr.txt beside them, which a test that lists the
// directory has to discount.
struct tool_run {
	int status;          // exit status, or -1 when it did not exit
	std::string errors;  // what it wrote on stderr
};

class scratch_dir : public ::testing::Test {
protected:
	void SetUp() override
	{
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string(info->test_suite_name()) + "." + info->name();
		// Parameterized tests have slashes in their names, which would turn the one directory into
		// nested ones.
		for (char& c : name)
			if (c == '/')
				c = '_';
		dir = std::filesystem::temp_directory_path() /
		      ("quenmar_image_" + std::to_string(getpid()) + "_" + name);
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
	}
	void TearDown() override { std::filesystem::remove_all(dir); }

	std::string path(const std::string& name) const { return (dir / name).string(); }
	std::string put(const std::string& name, const bytes& data) const
	{
		tool::write_file(path(name), data);
		return path(name);
	}
	bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

	tool_run run(const std::string& command) const
	{
		const std::string errors = path("stderr.txt");
		// The redirections bind to the last simple command only. A caller that redirects stdout
		// itself or joins several commands has to wrap them in braces.
		const int raw = std::system((command + " > /dev/null 2> '" + errors + "'").c_str());
		tool_run result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
		const bytes text = tool::read_file(errors);
		result.errors.assign(text.begin(), text.end());
		return result;
	}

	std::filesystem::path dir;
};

} // namespace quenmar::test

#endif
