# Packing and unpacking a package of 1000 record blocks.
if(TESSARON_BENCH)
  add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records/RecordsBench.cpp)
  target_link_libraries(records_bench PRIVATE tessaron_options foundation_protocol foundation_records
                        benchmark::benchmark)
endif()
