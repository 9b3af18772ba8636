/*
 * Builds further boot images by running the source tree's make, and prepares the files they are
 * made from. build_variant takes a lock, runs make with its output sent to a log, and returns the
 * path of the new container; write_if_changed and kernel_like supply input files for it.
 */
#include "tools/boot/variant.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenmar::emu {

std::string source_dir()
{
	return QUENMAR_SOURCE_DIR;
}

namespace {

// flock() is released with the descriptor, also when the process dies.
struct file_lock {
	int fd;
	explicit file_lock(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
	{
		// LOCK_EX waits until another holder lets go. The file is created when missing, but its
		// directory must exist.
		if (fd < 0 || flock(fd, LOCK_EX) != 0)
			throw std::runtime_error("cannot lock " + path);
	}
	~file_lock() { close(fd); }
	file_lock(const file_lock&) = delete;
	file_lock& operator=(const file_lock&) = delete;
};

} // namespace

std::string build_variant(const std::string& name, variant_source source, const std::string& file)
{
	namespace fs = std::filesystem;
	const std::string src = source_dir();
	const std::string out = src + "/build/boot-variants/" + name;
	// Needed before anything else: the shell opens the log in this directory, and its parent holds
	// the lock file.
	fs::create_directories(out);
	const std::string log = out + "/make.log";
	// make changes to the source tree with -C, where a relative path would point to another place.
	const std::string input = fs::absolute(file).string();

	// A make above us (make check) must not hand its job server or flags on.
	const std::string command = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C '" + src +
	                            "' image OUT='" + out + "' " +
	                            (source == variant_source::kernel ? "KERNEL='" : "PAYLOAD='") + input + "' > '" +
	                            log + "' 2>&1";
	int status;
	{
		// The inner scope ends the lock as soon as make has returned.
		file_lock lock(src + "/build/boot-variants/.lock");
		status = std::system(command.c_str());
	}
	if (status != 0) {
		std::ifstream in(log);
		std::stringstream text;
		text << in.rdbuf();
		throw std::runtime_error("make image for " + name + " failed:\n" + text.str());
	}
	return out + "/loader.elf";
}

void write_if_changed(const std::string& path, const tool::bytes& data)
{
	namespace fs = std::filesystem;
	// The size is compared first, so a file of another length is not read at all.
	if (fs::exists(path) && fs::file_size(path) == data.size() && tool::read_file(path) == data)
		return;
	fs::create_directories(fs::path(path).parent_path());
	tool::write_file(path, data);
}

tool::bytes kernel_like(const tool::bytes& demo_kernel)
{
	tool::bytes kernel = demo_kernel;
	for (const char* library : {"libc.so.6", "libstdc++.so.6", "libm.so.6"}) {
		const tool::bytes code = tool::read_file(std::string("/usr/mipsel-linux-gnu/lib/") + library);
		kernel.insert(kernel.end(), code.begin(), code.end());
	}
	return kernel;
}

} // namespace quenmar::emu
