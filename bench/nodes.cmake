# Two kaServer programs over one PostgreSQL database: the window from a commit on one node to the
# other acting on it, and what following other nodes costs a write.
if(TESSARON_BENCH AND TARGET corvel AND TARGET tessaron_test_server_process)
  add_executable(bench_nodes ${CMAKE_CURRENT_LIST_DIR}/nodes/NodesBench.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/runtime/PgCluster.cpp)
  target_link_libraries(bench_nodes PRIVATE tessaron_options corvel foundation_protocol platform_db
                        platform_system_testing tessaron_test_server_process)
endif()
