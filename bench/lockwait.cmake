# Readers' rate while one client holds an open write transaction, next to the same readers
# without it, against an in-process kaServer over loopback.
if(TARGET tessaron_load_common AND TESSARON_TESTS)  # the loopback server comes from the test helpers
  add_executable(lockwait_bench
    ${CMAKE_CURRENT_LIST_DIR}/lockwait/LockWaitBench.cpp)
  target_link_libraries(lockwait_bench PRIVATE tessaron_options tessaron_test_server
                        tessaron_load_common)
endif()
