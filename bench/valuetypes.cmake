# Benchmarks of the platform value types (text formatting and UTF-8 conversion).
if(TESSARON_BENCH)
  add_executable(valuetypes_bench ${CMAKE_CURRENT_LIST_DIR}/valuetypes/ValueTypes_bench.cpp)
  target_link_libraries(valuetypes_bench PRIVATE tessaron_options platform_text platform_time platform_variant
                        benchmark::benchmark)
endif()
