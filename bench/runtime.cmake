# Tasks started and steps processed per second through the client library against a kaServer
# program (SQLite, full durability), next to the limit of one durable commit and one round trip.
if(TESSARON_BENCH AND TARGET corvel AND TARGET tessaron_kaserver_process)
  add_executable(bench_runtime ${CMAKE_CURRENT_LIST_DIR}/runtime/RuntimeBench.cpp)
  target_link_libraries(bench_runtime PRIVATE tessaron_options corvel platform_db
                        platform_net_stream tessaron_kaserver_process)
  target_compile_definitions(bench_runtime PRIVATE
    TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
endif()
