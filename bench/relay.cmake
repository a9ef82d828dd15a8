# The throttling relay that puts a server "far away" (bench/checksum_bench.sh).
add_executable(qv_relay ${CMAKE_CURRENT_LIST_DIR}/relay.cpp)
target_include_directories(qv_relay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(Threads REQUIRED)
target_link_libraries(qv_relay PRIVATE Threads::Threads qv_warnings)
