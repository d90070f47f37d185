# The database layer next to the raw SQLite and libpq APIs, interleaved by round: single-row
# insert+commit with and without fsync, and a point select. A whole-program driver with its own
# figures.
if(TESSARON_BENCH AND TESSARON_TESTS)  # the PostgreSQL cluster comes from the test fixtures
  add_executable(bench_db ${CMAKE_CURRENT_LIST_DIR}/db/DbBench.cpp)
  target_link_libraries(bench_db PRIVATE tessaron_options platform_db platform_db_testing)
endif()
