# A 10 MiB file uploaded in a committed command (staged, moved at the commit) beside the same
# command on a baseline kaServer, through the client library, quiet and under load.
if(TARGET tessaron_load_common AND TARGET tessaron_test_review_flow)
  add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload/UploadBench.cpp)
  target_link_libraries(upload_bench PRIVATE tessaron_options corvel tessaron_load_common
                        tessaron_test_review_flow)
endif()
