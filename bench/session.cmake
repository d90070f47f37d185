# Logins and organisation reads per second against an in-process kaServer over loopback.
if(TESSARON_BENCH AND TESSARON_TESTS)  # the loopback server comes from the test helpers
  add_executable(session_bench
    ${CMAKE_CURRENT_LIST_DIR}/session/SessionBench.cpp)
  target_link_libraries(session_bench PRIVATE tessaron_options tessaron_test_server benchmark::benchmark)
endif()
