# Tasks started and steps processed per second through the client library against a kaServer
# program (SQLite, full durability; or PostgreSQL, its default durability), next to the limit of
# one durable commit and one round trip and the limit of a step's statements run directly on the
# database.
if(TESSARON_BENCH AND TARGET corvel AND TARGET tessaron_test_server_process)
  add_executable(bench_runtime ${CMAKE_CURRENT_LIST_DIR}/runtime/RuntimeBench.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/runtime/StepLimit.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/runtime/PgCluster.cpp)
  target_link_libraries(bench_runtime PRIVATE tessaron_options corvel foundation_protocol platform_db
                        platform_net_stream platform_http_testing tessaron_test_server_process sqlite3)
endif()
