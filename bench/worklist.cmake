# A user's work list among 100,000 open steps: lists per second through the request path, next to
# the bare statement and to the same statement without its index, and the statement's plan.
if(TARGET tessaron_load_common)
  add_executable(tessaron_worklist_bench ${CMAKE_CURRENT_LIST_DIR}/worklist/WorkListBench.cpp)
  target_link_libraries(tessaron_worklist_bench PRIVATE tessaron_options tessaron_load_common
                        server_dispatch server_shell server_runtime server_schema platform_db)
endif()

# One page of a long queue next to the same page of a short one, over the wire from kaServer.
if(TARGET tessaron_load_common)
  add_executable(tessaron_step_page_bench ${CMAKE_CURRENT_LIST_DIR}/worklist/StepPageBench.cpp)
  target_link_libraries(tessaron_step_page_bench PRIVATE tessaron_options tessaron_load_common
                        platform_db)
endif()

# The statistics requests over a short and a long history and among few and many users, from the
# statistics summary beside the same from the history alone.
if(TARGET tessaron_load_common)
  add_executable(tessaron_statistics_bench ${CMAKE_CURRENT_LIST_DIR}/worklist/StatisticsBench.cpp)
  target_link_libraries(tessaron_statistics_bench PRIVATE tessaron_options tessaron_load_common
                        server_runtime server_schema platform_db)
endif()

# A client's work list while another repeats the flow statistic, from a server that serves every
# request on its worker beside one with reader threads, over one long history.
if(TARGET tessaron_load_common)
  add_executable(tessaron_reader_bench ${CMAKE_CURRENT_LIST_DIR}/worklist/ReaderBench.cpp)
  target_link_libraries(tessaron_reader_bench PRIVATE tessaron_options tessaron_load_common
                        server_schema platform_db)
endif()
