# Receiver resolution against a large organisation, served from the table caches.
if(TESSARON_BENCH)
  add_executable(directory_bench ${CMAKE_CURRENT_LIST_DIR}/directory/DirectoryBench.cpp)
  target_link_libraries(directory_bench PRIVATE tessaron_options server_directory server_schema platform_db
                        benchmark::benchmark)
endif()
