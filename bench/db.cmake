# The database layer against the raw SQLite and libpq APIs: single-row insert+commit and point select.
if(TESSARON_BENCH AND TESSARON_TESTS)  # the PostgreSQL cluster comes from the test fixtures
  add_executable(bench_db ${CMAKE_CURRENT_LIST_DIR}/db/DbBench.cpp)
  target_link_libraries(bench_db PRIVATE tessaron_options platform_db platform_db_testing benchmark::benchmark)
endif()
