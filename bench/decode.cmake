# The decoder benchmark: payload_decode against liblzma on the same payload.
# The decoder is compiled here with the vectorizer off, so that its byte
# copies stay byte copies as on the target, instead of linking quenmar_host.
add_executable(decode_bench ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp
	${CMAKE_SOURCE_DIR}/decoder/header.cpp ${CMAKE_SOURCE_DIR}/decoder/decode.cpp
	${CMAKE_SOURCE_DIR}/platform/host/variables.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/decoder/decode.cpp PROPERTIES COMPILE_OPTIONS -fno-tree-vectorize)
target_include_directories(decode_bench PRIVATE ${CMAKE_SOURCE_DIR} ${QUENMAR_CONFIG_DIR})
target_link_libraries(decode_bench PRIVATE quenmar_tools PkgConfig::LZMA)
