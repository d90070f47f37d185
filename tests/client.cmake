# The client library (corvel) against a kaServer program on loopback, and against the server
# libraries linked into the same program. The folder list adds server/* before tests, so the
# server's targets are known here.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/client_e2e_in_process_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/server_loopback.cpp
            ${CMAKE_CURRENT_LIST_DIR}/server_wire.cpp
    LIBS corvel server_dispatch server_shell platform_auth platform_db platform_db_testing
         tessaron_test_fixtures)
  if(TARGET client_e2e_test)
    target_compile_definitions(client_e2e_test PRIVATE
      TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>"
      TESSARON_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
    add_dependencies(client_e2e_test kaServer tessaron-createdb)
  endif()
endif()

# A kaServer program of its own for the client's end-to-end tests and the runtime benchmark.
if(TARGET kaServer AND TARGET tessaron-createdb AND (TESSARON_TESTS OR TESSARON_BENCH))
  tessaron_library(tessaron_kaserver_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/KaServerProcess.cpp)
  add_dependencies(tessaron_kaserver_process kaServer tessaron-createdb)
endif()

# The workflow runtime end to end through the client library, on SQLite and PostgreSQL.
if(TARGET corvel AND TARGET tessaron_kaserver_process)
  tessaron_test(client_runtime_e2e_test PG_CLUSTER
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_runtime_e2e_test.cpp
    LIBS corvel platform_db platform_db_testing tessaron_test_fixtures tessaron_kaserver_process)
  if(TARGET client_runtime_e2e_test)
    target_compile_definitions(client_runtime_e2e_test PRIVATE
      TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
  endif()
endif()
