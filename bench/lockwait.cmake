# Readers' rate while one client holds an open write transaction, next to the same readers
# without it, against an in-process kaServer over loopback.
if(TESSARON_BENCH AND TESSARON_TESTS)  # the loopback server comes from the test helpers
  add_executable(lockwait_bench
    ${CMAKE_CURRENT_LIST_DIR}/lockwait/LockWaitBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/server_loopback.cpp
    ${PROJECT_SOURCE_DIR}/tests/server_wire.cpp)
  target_compile_definitions(lockwait_bench PRIVATE TESSARON_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
  target_link_libraries(lockwait_bench PRIVATE tessaron_options server_dispatch server_shell
                        platform_db_testing)
endif()
