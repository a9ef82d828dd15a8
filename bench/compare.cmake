# The comparison on two loaded SQLite results, with the first pane's script, against sqldiff.
add_executable(compare_bench ${CMAKE_CURRENT_LIST_DIR}/compare_bench.cpp)
target_link_libraries(compare_bench PRIVATE qv_engine qv_script_core qv_load qv_db qv_warnings)
