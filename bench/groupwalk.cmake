# Walks over 5,000- to 20,000-deep chains and as wide groups, over the wire and on the caches of
# an in-process kaServer; a whole-program driver with its own figures.
if(TARGET tessaron_load_common AND TESSARON_TESTS)  # the loopback server comes from the test helpers
  add_executable(group_walk_bench
    ${CMAKE_CURRENT_LIST_DIR}/directory/GroupWalk.cpp)
  target_link_libraries(group_walk_bench PRIVATE tessaron_options tessaron_test_server
                        tessaron_load_common)
endif()
