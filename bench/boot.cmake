# The boot benchmark: the whole image, with a multi-megabyte kernel, on the
# emulated core; instruction counts and the loader's size.
add_executable(boot_bench ${CMAKE_CURRENT_LIST_DIR}/boot_bench.cpp)
target_link_libraries(boot_bench PRIVATE quenmar_emulator)
target_link_libraries(boot_bench PRIVATE boot_fixtures)
