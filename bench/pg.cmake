# Loading a PostgreSQL result into a MemTable, against psql's \copy of the same rows.
add_executable(pg_load_bench ${CMAKE_CURRENT_LIST_DIR}/pg_load_bench.cpp)
target_link_libraries(pg_load_bench PRIVATE qv_db qv_warnings)
