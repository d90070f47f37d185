# Logins and organisation reads per second against an in-process kaServer over loopback.
if(TESSARON_BENCH AND TESSARON_TESTS)  # the loopback server comes from the test helpers
  add_executable(session_bench
    ${CMAKE_CURRENT_LIST_DIR}/session/SessionBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/server_loopback.cpp
    ${PROJECT_SOURCE_DIR}/tests/server_wire.cpp)
  target_compile_definitions(session_bench PRIVATE TESSARON_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
  target_link_libraries(session_bench PRIVATE tessaron_options server_dispatch server_shell
                        platform_db_testing benchmark::benchmark)
endif()
