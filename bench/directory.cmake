# Participant resolution at 1,000 and 10,000 users, warm and just after a user write through the
# request dispatcher, and user updates at 100 to 10,000 users; SQL counted by the database layer.
if(TARGET tessaron_load_common)
  add_executable(directory_bench ${CMAKE_CURRENT_LIST_DIR}/directory/DirectoryBench.cpp)
  target_link_libraries(directory_bench PRIVATE tessaron_options tessaron_load_common
                        server_dispatch server_shell server_directory server_schema platform_db
                        platform_service foundation_protocol)
endif()
# A group, role and user-element write with 100 and 10,000 rows in their tables, a definition read
# with 10 and 1,000 workflows, and a reader of groups during writes, on two kaServer programs.
if(TARGET tessaron_load_common)
  add_executable(cache_growth_bench ${CMAKE_CURRENT_LIST_DIR}/directory/CacheGrowth.cpp)
  target_link_libraries(cache_growth_bench PRIVATE tessaron_options tessaron_load_common
                        foundation_protocol)
endif()
