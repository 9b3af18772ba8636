/*
 * Moves whole regular files between disk and memory, reporting read and write failures as
 * std::runtime_error with the path and reason. Both readers share one opening step that checks the
 * type on the open descriptor, so size and contents come from the very file checked. Writing fills
 * a temporary in the target's directory, which keeps the final rename within one file system.
 */
#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quenmar::tool {

static std::runtime_error io_error(const std::string& what, const std::string& path, int error)
{
	return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

static int open_regular(const std::string& path, struct stat& st)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		throw io_error("read", path, errno);
	if (fstat(fd, &st) != 0) {
		// close() may overwrite errno, so the cause is saved first.
		const int error = errno;
		close(fd);
		throw io_error("read", path, error);
	}
	if (!S_ISREG(st.st_mode)) {
		close(fd);
		throw std::runtime_error("cannot read " + path + ": " +
		                         (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
	}
	return fd;
}

uint64_t file_size(const std::string& path)
{
	struct stat st;
	close(open_regular(path, st));
	return uint64_t(st.st_size);
}

bytes read_file(const std::string& path)
{
	struct stat st;
	const int fd = open_regular(path, st);
	// The size is fixed here: bytes appended later are not read, and an empty file skips the loop.
	bytes data(size_t(st.st_size));
	size_t done = 0;
	while (done < data.size()) {
		const ssize_t n = read(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			const int error = n < 0 ? errno : EIO;  // shorter than it was a moment ago
			close(fd);
			throw io_error("read", path, error);
		}
		done += size_t(n);
	}
	close(fd);
	return data;
}

void discard_file(const std::string& path)
{
	struct stat st;
	// lstat examines the link itself, so a symbolic link is removed and its target stays.
	if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
		unlink(path.c_str());
}

void write_file(const std::string& path, const bytes& data)
{
	// Only a regular file is replaced: a device or a directory stays as it is.
	struct stat st;
	if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		throw std::runtime_error("cannot write " + path + ": " +
		                         (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));

	// Written beside the target and renamed over it, so that the target is
	// either the whole new file or, after any failure, gone.
	std::string temporary = path + ".XXXXXX";
	const int fd = mkstemp(temporary.data());
	if (fd < 0) {
		const int error = errno;
		discard_file(path);
		throw io_error("write", path, error);
	}
	const auto fail = [&](int error) {
		unlink(temporary.c_str());
		discard_file(path);
		return io_error("write", path, error);
	};
	// mkstemp creates the file with mode 0600, and umask can only be read by setting it, so the
	// second call restores it. A mask of 022 gives 0666 & ~022 = 0644.
	const mode_t mask = umask(0);
	umask(mask);
	if (fchmod(fd, 0666 & ~mask) != 0) {
		const int error = errno;
		close(fd);
		throw fail(error);
	}
	size_t done = 0;
	while (done < data.size()) {
		const ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			const int error = errno;
			close(fd);
			throw fail(error);
		}
		done += size_t(n);
	}
	// A delayed write error can surface at close, so this must succeed before the rename.
	if (close(fd) != 0)
		throw fail(errno);
	if (rename(temporary.c_str(), path.c_str()) != 0)
		throw fail(errno);
}

} // namespace quenmar::tool
