# Database layer benchmarks: the data generator, loading a result, locate on a large table.
add_executable(gen_sqlite ${CMAKE_CURRENT_LIST_DIR}/gen_sqlite.cpp)
target_link_libraries(gen_sqlite PRIVATE SQLite::SQLite3 qv_warnings)

add_executable(load_bench ${CMAKE_CURRENT_LIST_DIR}/load_bench.cpp)
target_link_libraries(load_bench PRIVATE qv_db SQLite::SQLite3 qv_warnings)

add_executable(locate_bench ${CMAKE_CURRENT_LIST_DIR}/locate_bench.cpp)
target_link_libraries(locate_bench PRIVATE qv_db qv_warnings)
