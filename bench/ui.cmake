# Filling and header-sorting the report list (100,000 rows of three columns) next to Qt's own
# QTreeWidget and to the bare sort, interleaved over several rounds.
if(TESSARON_BENCH AND TARGET zintab)
  add_executable(orderlist_bench ${CMAKE_CURRENT_LIST_DIR}/ui/OrderListBench.cpp)
  target_link_libraries(orderlist_bench PRIVATE tessaron_options zintab)
endif()
