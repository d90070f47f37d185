# Work-list pages per second through tessaron-web, next to kaServer's rate of the same list
# requests, with N concurrent browsers.
if(TESSARON_BENCH AND TARGET tessaron_test_web)
  add_executable(bench_web ${CMAKE_CURRENT_LIST_DIR}/web/WebBench.cpp)
  target_link_libraries(bench_web PRIVATE tessaron_options tessaron_test_web corvel)
endif()

# Whether the time of a wrong login tells that its account exists: pairs of logins with a wrong
# password for an existing and for an unknown account, through tessaron-web and straight to
# kaServer, interleaved.
if(TESSARON_BENCH AND TARGET tessaron_test_web)
  add_executable(bench_web_login ${CMAKE_CURRENT_LIST_DIR}/web/LoginTimingBench.cpp)
  target_link_libraries(bench_web_login PRIVATE tessaron_options tessaron_test_web corvel
    platform_auth)
endif()
