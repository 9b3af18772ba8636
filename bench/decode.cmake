# The decoder benchmark: payload_decode against liblzma on the same payload.
add_executable(decode_bench ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE quenmar_decoder quenmar_tools PkgConfig::LZMA)
