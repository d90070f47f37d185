# The workflow runtime through the request layer, over the fixture workflow of every node type.
tessaron_test(server_runtime_requests_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RequestTableRuntime_test.cpp
  LIBS server_dispatch server_runtime server_schema server_directory_fixture tessaron_test_fixtures
       platform_db_testing platform_mail_testing)
