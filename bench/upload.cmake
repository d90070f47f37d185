# A 10 MiB file uploaded in a committed command (staged, moved at the commit) beside the same
# command on a baseline kaServer, through the client library, quiet and under load.
if(TESSARON_BENCH AND TARGET corvel AND TARGET tessaron_test_server_process)
  add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload/UploadBench.cpp)
  target_link_libraries(upload_bench PRIVATE tessaron_options corvel foundation_protocol
                        tessaron_test_server_process)
endif()
