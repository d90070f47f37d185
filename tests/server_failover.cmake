# Two kaServer programs over a PostgreSQL database that Patroni keeps available (tests/testing/
# PatroniCluster.h: etcd and two PostgreSQL servers, one primary and its synchronous standby): the
# primary is killed, the standby promoted, and the nodes serve on without a restart and lose no
# acknowledged work. It starts its own database servers; skipped where patroni or etcd-server is
# not installed.
if(TESSARON_TESTS AND TARGET tessaron_test_cluster)
  tessaron_library(tessaron_test_patroni SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/PatroniCluster.cpp
    LIBS platform_db platform_db_testing platform_system_testing)
  tessaron_test(server_failover_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_failover_test.cpp
    LIBS tessaron_test_patroni tessaron_test_cluster tessaron_test_flow platform_http_testing)
endif()
