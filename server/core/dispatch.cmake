# Sessions, logins, transactions and the request table of the directory and server-core
# families.
tessaron_library(server_dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestTableDirectory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestTableServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestTableDefinitions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestTableWorkLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileRequests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SuperAdministrator.cpp
  LIBS server_runtime server_definitions server_directory server_info server_sql server_shell server_schema
       platform_auth platform_config platform_db platform_fs_beneath foundation_records)

tessaron_test(server_dispatch_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Dispatcher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileRequests_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SuperAdministrator_test.cpp
  LIBS server_dispatch server_schema platform_db_testing)
