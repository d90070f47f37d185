# The test helpers of the server's tests and benchmarks (tests/testing): a client written from
# the wire format alone, the whole kaServer in-process on loopback, and kaServer as a program of
# its own. The folder list adds server/* before tests, so the server's targets are known here.
tessaron_library(tessaron_test_wire SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/WireClient.cpp)
if(TESSARON_TESTS)  # the PostgreSQL databases come from platform_db_testing
  tessaron_library(tessaron_test_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/LoopbackServer.cpp
    LIBS tessaron_test_wire server_dispatch server_shell server_schema platform_config
         platform_db_testing)
  # The PAM service file of the account check, from the source tree.
  target_compile_definitions(tessaron_test_server PRIVATE
    TESSARON_PAM_DIR="${PROJECT_SOURCE_DIR}/platform/auth/pam")
  # The workflow of tests/testing/fixtures/join_vote_share.flow on the in-process server, and its requests.
  tessaron_library(tessaron_test_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/FlowFixture.cpp
    LIBS tessaron_test_server tessaron_test_fixtures server_definitions GTest::gtest)
endif()
if(TARGET kaServer AND TARGET tessaron-createdb)
  find_package(Threads REQUIRED)
  tessaron_library(tessaron_test_server_process
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/ServerProcess.cpp
    LIBS platform_db platform_system_testing platform_http_testing)
  target_compile_definitions(tessaron_test_server_process PRIVATE
    TESSARON_KASERVER="$<TARGET_FILE:kaServer>" TESSARON_CREATEDB="$<TARGET_FILE:tessaron-createdb>")
  add_dependencies(tessaron_test_server_process kaServer tessaron-createdb)
endif()
# A small workflow (start, a review that may be forwarded and sent back, end) saved through the
# client library, for whole commands against a kaServer program.
if(TARGET corvel)
  tessaron_library(tessaron_test_review_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/ReviewFlow.cpp
    LIBS corvel)
endif()
