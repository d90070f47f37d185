# kaServer over its real socket: sessions, logins, transactions (and the reads served beside a
# commit) and the request table, driven by a client written from the wire format.
tessaron_test(server_session_test PG_CLUSTER
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/server_session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_locks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_commit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_limits_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_accounts_test.cpp
  LIBS tessaron_test_server server_dispatch server_shell platform_auth platform_db_testing)
if(TARGET server_session_test)
  target_compile_definitions(server_session_test PRIVATE
    TESSARON_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
endif()

# Long reads on reader threads beside the worker, and sessions that change one task at once
# (joins, votes, shared steps), over the real socket on SQLite and on PostgreSQL.
tessaron_test(server_readers_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_readers_test.cpp
  LIBS tessaron_test_flow server_dispatch server_shell platform_db_testing)

tessaron_test(server_races_test PG_CLUSTER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_races_test.cpp
  LIBS tessaron_test_flow server_dispatch server_shell platform_db_testing)
