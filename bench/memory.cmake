# The resident memory of a kaServer process while N clients each send a package of M MiB, next
# to N x M; a whole-program driver that starts the server program itself.
if(TARGET tessaron_load_common)
  add_executable(input_memory_bench ${CMAKE_CURRENT_LIST_DIR}/memory/InputMemory.cpp)
  target_link_libraries(input_memory_bench PRIVATE tessaron_options tessaron_load_common)
endif()
