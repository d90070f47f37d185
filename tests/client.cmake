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

# The work lists, task lists and statistics of the client library against a kaServer program.
if(TARGET corvel AND TARGET kaServer AND TARGET tessaron-createdb)
  tessaron_test(client_worklists_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_worklists_test.cpp
    LIBS corvel platform_db)
  if(TARGET client_worklists_test)
    target_compile_definitions(client_worklists_test PRIVATE
      TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
    add_dependencies(client_worklists_test kaServer tessaron-createdb)
  endif()
endif()
