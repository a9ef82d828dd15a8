# One side loaded on a worker thread, as a pane does, against the same load on the calling thread.
add_executable(background_load_bench ${CMAKE_CURRENT_LIST_DIR}/background_load_bench.cpp)
target_link_libraries(background_load_bench PRIVATE qv_load qv_db qv_warnings)
