# The resident memory of a kaServer process while N clients each send a package of M MiB, next
# to N x M; a whole-program driver that starts the server program itself.
if(TESSARON_BENCH)
  add_executable(input_memory_bench
    ${CMAKE_CURRENT_LIST_DIR}/memory/InputMemory.cpp
    ${PROJECT_SOURCE_DIR}/tests/server_wire.cpp)
  target_compile_definitions(input_memory_bench PRIVATE KASERVER_PATH="$<TARGET_FILE:kaServer>")
  target_link_libraries(input_memory_bench PRIVATE tessaron_options server_schema platform_db)
  add_dependencies(input_memory_bench kaServer)
endif()
