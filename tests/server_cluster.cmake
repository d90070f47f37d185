# Several kaServer programs over one PostgreSQL database and one shared root (tests/testing/
# NodeCluster.h), and the tests that drive three of them at once.
if(TESSARON_TESTS AND TARGET kaServer AND TARGET tessaron-createdb AND TARGET tessaron-backup)
  tessaron_library(tessaron_test_cluster SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/NodeCluster.cpp
    LIBS tessaron_test_server_process server_schema platform_db platform_db_testing)
  tessaron_test(server_cluster_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_cluster_test.cpp
    LIBS tessaron_test_cluster tessaron_test_flow platform_db_testing platform_system_testing)
  if(TARGET server_cluster_test)
    target_compile_definitions(server_cluster_test PRIVATE
      TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>"
      TESSARON_BACKUP="$<TARGET_FILE:tessaron-backup>")
    add_dependencies(server_cluster_test tessaron-backup)
  endif()
endif()
