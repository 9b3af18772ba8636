// mkfixtures FILE DEMO_KERNEL OUT: writes the boot tests' fixture FILE to OUT.
#include <cstdio>
#include <exception>

#include "tests/boot/fixtures.h"

int main(int argc, char** argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: mkfixtures FILE DEMO_KERNEL OUT\n");
		return 2;
	}
	try {
		using namespace quenmar;
		tool::write_file(argv[3], test::fixture(argv[1], tool::read_file(argv[2])));
		return 0;
	} catch (const std::exception& e) {
		std::fprintf(stderr, "mkfixtures: %s\n", e.what());
		std::remove(argv[3]);
		return 1;
	}
}
